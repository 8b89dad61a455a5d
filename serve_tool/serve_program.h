#pragma once

#include <string>

namespace quorvex::servetool {

// Reads the token `quorvex-cli serve` hands over through the pipe `fd`
// (written whole and closed before this program started) and closes it.
// False after saying why when it holds no whole token.
bool ReadHandedToken(int fd, std::string& token);

// Runs quorvex-serve: parses the arguments `quorvex-cli serve` hands it
// ("serve" and its options, ServeProgramArguments), opens the archive,
// serves the web view until SIGINT, SIGTERM or SIGHUP and then ends with
// status 0. Its first line on standard output says where it serves. Its
// messages and exit statuses are those of `quorvex-cli serve`. Returns the
// exit status.
int Run(int argc, char** argv);

}  // namespace quorvex::servetool
