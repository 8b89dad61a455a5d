/*
 * Reads a file back whole and splits text into lines, either at LF or at CR LF, where text after
 * the last CR LF fails the calling test.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvex::testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps every CR LF pair as written, so SplitCrLfLines sees the file's own line
  // ends.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  // "a\r\nb\r\n" ends with start at 6, its size; "a\r\nb" stops at 3 of 4 and fails.
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

}  // namespace quorvex::testsupport
