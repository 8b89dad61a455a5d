#include "cli/token_file.h"

#include <cstdlib>
#include <string_view>

#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "decoder/text_file.h"

namespace quorvex::cli {
namespace {

// Whether `token` may go into an HTTP header: printable ASCII without
// spaces, so that no byte can end the header or add another.
bool HeaderSafe(std::string_view token) {
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return !token.empty();
}

}  // namespace

bool ReadToken(const std::string& file, const char* variable, std::string& token) {
  token.clear();
  if (file.empty()) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return true;
    token = value;
    if (HeaderSafe(token)) return true;
    Complain(std::string(variable) +
             " holds a space or control byte, which a token cannot hold");
    return false;
  }
  const SmallTextFile read = ReadSmallTextFile(file, kTokenFileLimit);
  if (!read.found || !read.error.empty()) {
    Complain("cannot read the token file " + Shown(file) + ": " +
             (read.found ? read.error : std::string("No such file or directory")));
    return false;
  }
  // A first line beyond the limit is read as no line at all.
  if (read.cutShort && read.text.find('\n') == std::string::npos) {
    Complain("the token file " + Shown(file) + " has a first line longer than " +
             std::to_string(kTokenFileLimit) + " bytes, more than a token holds");
    return false;
  }
  std::string_view line = read.text;
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  token.assign(line);
  if (HeaderSafe(token)) return true;
  Complain("the token file " + Shown(file) +
           (token.empty() ? " holds no token"
                          : " holds a space or control byte in its first line, which a token "
                            "cannot hold"));
  token.clear();
  return false;
}

}  // namespace quorvex::cli
