#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quorvex::cli {

struct ServeOptions {
  std::string archive;
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT, [IPv6]:PORT
  std::string tokenFile;                  // "" for none
  std::string limits;                     // limits file; "" for none
};

// The program that serves the web view of `quorvex-cli serve` (with the HTTP
// server's library, which the command line itself does not load).
inline constexpr const char* kServeProgram = "quorvex-serve";

// Adds the options of serve to `command`, with the checks of each option
// alone: the archive's name and the form of the listen address.
void AddServeOptions(CLI::App* command, ServeOptions& options);

// The rule that joins the options: an address other than loopback is
// served only with a token. The refusal's words, or "" when it holds.
std::string ListenTokenProblem(const std::string& listen, bool withToken);

// Adds the subcommand "serve" to `app`, filling `options` when it is parsed.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// The arguments after the program's name that make the serve program parse
// exactly `options`, each option as --name=value so that no value is taken
// for an option; the token is not among them but read by the program from
// the descriptor `tokenFd` (-1: no token).
std::vector<std::string> ServeProgramArguments(const ServeOptions& options, int tokenFd);

// Replaces this process by the serve program, handing it `options` and the
// token of the token file through a pipe, so that the token never shows in
// a process listing. Returns only when the token cannot be read or no serve
// program could be started, after saying so: the exit status.
int RunServe(const ServeOptions& options);

}  // namespace quorvex::cli
