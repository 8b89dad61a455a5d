#include "serve_tool/serve_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "analysis/limits.h"
#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "base/posix_io.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/serve_command.h"
#include "cli/stop_signals.h"
#include "cli/token_file.h"
#include "serve/api/archive_api.h"
#include "serve/http/http_server.h"
#include "serve_tool/page_files.h"

namespace quorvex::servetool {
namespace {

using cli::Complain;
using cli::kExitFailure;
using cli::kExitOk;
using cli::kExitUsage;

// Waits until a stop is asked for by a signal.
void WaitForStop(const cli::StopSignals& signals) {
  pollfd stop{signals.readFd(), POLLIN, 0};
  while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool ReadHandedToken(int fd, std::string& token) {
  const FileDescriptor owned(fd);
  token.clear();
  // Read without waiting: the whole token is in the pipe and its other end
  // closed, so a descriptor that would make this wait holds no token.
  int error = ::fcntl(fd, F_SETFL, O_RDONLY | O_NONBLOCK) == 0 ? 0 : errno;
  if (error == 0) error = ReadAll(fd, token, cli::kTokenFileLimit + 1);
  if (error == 0 && !token.empty() && token.size() <= cli::kTokenFileLimit) return true;
  Complain("the token handed over by quorvex-cli serve cannot be read" +
           (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  token.clear();
  return false;
}

int Run(int argc, char** argv) {
  // The same options as quorvex-cli's serve, so that both read them alike;
  // the command line has already checked them when it starts this.
  CLI::App app{"Serves the web view of quorvex-cli serve", "quorvex-cli"};
  app.require_subcommand(1);
  cli::ServeOptions options;
  int tokenFd = -1;
  CLI::App* serve = app.add_subcommand("serve", "Serve a web view of the archive");
  cli::AddServeOptions(serve, options);
  serve->add_option("--token-fd", tokenFd, "The pipe the token comes through")->check(
      CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    Complain(error.what());
    return kExitUsage;
  }

  std::string token;
  if (tokenFd >= 0 && !ReadHandedToken(tokenFd, token)) return kExitFailure;
  const std::optional<serve::ListenAddress> listen = serve::ParseListenAddress(options.listen);
  // Also where the program was started by other means than the command line.
  if (const std::string problem = cli::ListenTokenProblem(options.listen, !token.empty());
      !problem.empty()) {
    Complain(problem);
    return kExitUsage;
  }

  LimitsReadResult limits;
  if (!cli::LoadLimits(options.limits, limits)) return kExitFailure;
  PageFiles page = LoadInstalledPageFiles();
  if (!page.error.empty()) {
    Complain(page.error);
    return kExitFailure;
  }

  const std::string shownArchive = archive::ShownArchiveName(options.archive);
  std::unique_ptr<serve::ArchiveApi> api;
  try {
    api = serve::ArchiveApi::Open(options.archive, limits.table);
  } catch (const archive::ArchiveError& error) {
    Complain("cannot open the archive " + shownArchive + ": " + error.message);
    return kExitFailure;
  } catch (const std::exception& error) {
    Complain("cannot open the archive " + shownArchive + ": " + error.what());
    return kExitFailure;
  }

  // From here a signal asks for a stop, which ends the streams and requests
  // under way; before, while the archive opens, it ends the program as it
  // would any other, since nothing is to be kept.
  const cli::StopSignals signals;
  if (!signals.valid()) {
    Complain(std::string("cannot watch for signals: ") + std::strerror(errno));
    return kExitFailure;
  }
  serve::HttpServer::Options serverOptions;
  serverOptions.listen = *listen;
  serverOptions.token = std::move(token);
  serverOptions.files = std::move(page.files);
  serve::HttpServer server(std::move(serverOptions), *api);
  try {
    server.start();
  } catch (const std::exception& error) {
    Complain(error.what());
    return kExitFailure;
  }
  // The first line says where the page is; with --listen at port 0, the
  // port the system chose.
  std::printf("Serving %s at %s\n", shownArchive.c_str(),
              serve::ListenUrl(*listen, server.port()).c_str());
  std::fflush(stdout);

  WaitForStop(signals);
  server.stop();
  return kExitOk;
}

}  // namespace quorvex::servetool
