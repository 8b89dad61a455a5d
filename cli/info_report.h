#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "decoder/log_reader.h"

namespace quorvex::cli {

// Appends "path":"…" for a path. A path that is not UTF-8 has U+FFFD in
// place of each byte that is not, followed by "pathHex":"…", the path's
// exact bytes in lower-case hexadecimal.
void AppendJsonPath(std::string& line, std::string_view path);

// The report of one log (or the total when `path` is null) for `info`.
std::string InfoJson(const std::string* path, std::size_t files, const LogStatistics& s);
std::string InfoText(const std::string& title, const LogStatistics& s);

}  // namespace quorvex::cli
