#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "decoder/log_reader.h"

namespace quorvex::cli {

// How bytes from outside become text on a terminal: printable characters
// stay, a backslash is doubled, and control characters and bytes that are
// not text are written as \xNN, so no log or path can steer the terminal.
// A path is taken as UTF-8; frame texts are Latin-1 and written as UTF-8.
std::string VisiblePath(std::string_view path);
std::string VisibleFrameText(std::string_view text);

// Whether `bytes` are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// Appends "path":"…" for a path. A path that is not UTF-8 has U+FFFD in
// place of each byte that is not, followed by "pathHex":"…", the path's
// exact bytes in lower-case hexadecimal.
void AppendJsonPath(std::string& line, std::string_view path);

// The report of one log (or the total when `path` is null) for `info`.
std::string InfoJson(const std::string* path, std::size_t files, const LogStatistics& s);
std::string InfoText(const std::string& title, const LogStatistics& s);

}  // namespace quorvex::cli
