#pragma once

#include <string>

namespace CLI {
class App;
}

namespace quorvex::cli {

// Exit statuses of quorvex-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a log could not be read or an output not written
inline constexpr int kExitUsage = 2;

// Runs quorvex-cli with the given arguments and returns its exit status.
int Run(int argc, char** argv);

// The help of `command` (or of the subcommand of it that was given), its
// usage line under the command's whole name: "Usage: quorvex-cli archive
// import [OPTIONS] …", as --help shows it.
std::string CommandHelp(const CLI::App& command);

}  // namespace quorvex::cli
