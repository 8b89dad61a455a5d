#pragma once

// Reading back what a test had written, its lines, and the CR LF lines of
// the exports.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::testsupport {

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The lines of a text, each without its LF; a last line without one too.
std::vector<std::string> SplitLines(const std::string& text);

// The lines of a text whose every line ends in CR LF, without their ends. A
// text after the last CR LF fails the calling test.
std::vector<std::string> SplitCrLfLines(const std::string& text);

}  // namespace quorvex::testsupport
