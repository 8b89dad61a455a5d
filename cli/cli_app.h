#pragma once

namespace quorvex::cli {

// Exit statuses of quorvex-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a log could not be read or an output not written
inline constexpr int kExitUsage = 2;

// Runs quorvex-cli with the given arguments and returns its exit status.
int Run(int argc, char** argv);

}  // namespace quorvex::cli
