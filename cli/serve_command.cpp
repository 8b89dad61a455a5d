/*
 * Registers the serve subcommand and hands its work to a separate serve program. AddServeCommand
 * adds the options, each with its own check, then checks in a callback after parsing the one rule
 * that needs two options: a non-loopback address needs a token. RunServe reads the token, writes
 * it into a pipe the program inherits, and builds the program's arguments with
 * ServeProgramArguments. It then calls ExecProgramPart and returns only when no program could be
 * started.
 */
#include "cli/serve_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/posix_io.h"
#include "base/program_parts.h"
#include "cli/archive_command.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/token_file.h"
#include "serve/http/http_server.h"

namespace quorvex::cli {

void AddServeOptions(CLI::App* command, ServeOptions& options) {
  command->add_option("--archive", options.archive, "The archive: an SQLite file, or a postgresql:// URI")
      ->type_name("ARCHIVE")
      ->required()
      ->check(ArchiveNameCheck());
  command->add_option("--listen", options.listen,
                      "The address and port to serve at, ADDRESS:PORT or [IPv6]:PORT; an address "
                      "other than loopback needs --token-file")
      ->type_name("ADDRESS:PORT")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // A validator returns "" to accept the text; any other string is the refusal shown.
            if (serve::ParseListenAddress(text)) return "";
            return "not an ADDRESS:PORT (an IPv4 or [IPv6] address and a port 0 to 65535): " +
                   Shown(text);
          },
          ""));
  command->add_option("--token-file", options.tokenFile,
                      "Answer the API only to requests that send the token in the first line of "
                      "FILE as \"Authorization: Bearer …\"")
      ->type_name("FILE");
  command->add_option("--limits", options.limits,
                      "Limits file (limits.ini): values coloured yellow and red, plots with bands")
      ->type_name("FILE");
}

std::string ListenTokenProblem(const std::string& listen, bool withToken) {
  const std::optional<serve::ListenAddress> address = serve::ParseListenAddress(listen);
  // An address that does not parse passes here; the --listen check has already refused it.
  if (address && !serve::IsLoopback(*address) && !withToken)
    return "a token is needed to listen on " + Shown(listen) + " (--token-file)";
  return "";
}

CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve a web view of the archive: its newest record live, plots, stations, passes and "
      "downloads; ends on SIGINT or SIGTERM");
  AddServeOptions(serve, options);
  // Runs after all options are parsed, so listen and tokenFile both hold their final values;
  // `options` is captured by reference and must outlive parsing.
  serve->callback([&options] {
    if (const std::string problem = ListenTokenProblem(options.listen, !options.tokenFile.empty());
        !problem.empty())
      throw CLI::ValidationError(problem);
  });
  return serve;
}

std::vector<std::string> ServeProgramArguments(const ServeOptions& options, int tokenFd) {
  std::vector<std::string> arguments{"serve", "--archive=" + options.archive,
                                     "--listen=" + options.listen};
  if (!options.limits.empty()) arguments.push_back("--limits=" + options.limits);
  if (tokenFd >= 0) arguments.push_back("--token-fd=" + std::to_string(tokenFd));
  return arguments;
}

int RunServe(const ServeOptions& options) {
  std::string token;
  if (!options.tokenFile.empty() && !ReadToken(options.tokenFile, nullptr, token))
    return kExitFailure;

  // The token goes to the program through a pipe it inherits: written whole
  // before the program starts (a token is far smaller than a pipe holds),
  // its end closed, so that the program reads it to its end.
  FileDescriptor tokenRead;
  if (!token.empty()) {
    int ends[2];
    // Both ends are close-on-exec, so neither end leaks into any other program started later.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      Complain(std::string("cannot hand the token over: ") + std::strerror(errno));
      return kExitFailure;
    }
    tokenRead.reset(ends[0]);
    // The write end closes when this block ends, before the exec, so the program reads the token
    // and then end-of-file.
    const FileDescriptor tokenWrite(ends[1]);
    int error = WriteAll(tokenWrite.get(), token);
    // Clears close-on-exec on the read end only, so that this descriptor alone survives into the
    // serve program.
    if (error == 0 && ::fcntl(tokenRead.get(), F_SETFD, 0) != 0) error = errno;
    if (error != 0) {
      Complain(std::string("cannot hand the token over: ") + std::strerror(error));
      return kExitFailure;
    }
  }

  std::vector<std::string> arguments = ServeProgramArguments(options, tokenRead.get());
  // The program's own name goes first, as argv[0].
  arguments.insert(arguments.begin(), kServeProgram);
  const ProgramPartFailure failure =
      ExecProgramPart(kServeProgram, QUORVEX_SERVE_INSTALL_DIR, std::move(arguments));
  // A non-empty path names a program that was found but could not start. An empty path falls
  // through to the "not installed" message.
  if (!failure.path.empty()) {
    Complain("cannot start " + Shown(failure.path) + ": " + std::strerror(failure.error));
    return kExitFailure;
  }
  Complain(std::string("serve needs the program ") + kServeProgram +
           ", which is not installed; install the package \"" + kModulesPackage +
           "\" again for it");
  return kExitFailure;
}

}  // namespace quorvex::cli
