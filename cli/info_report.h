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

// Adds a log's counts to the total of a set, whose first and last
// reception times are the earliest and the latest of the set's, whatever
// the order of its logs (a log's own stay those of its order). Times the
// grammar read rank by their milliseconds before times that are text alone,
// which keep the set's order among themselves.
void AddToTotal(LogStatistics& total, const LogStatistics& log);

// The report of one log (or the total when `path` is null) for `info`.
std::string InfoJson(const std::string* path, std::size_t files, const LogStatistics& s);
std::string InfoText(const std::string& title, const LogStatistics& s);

}  // namespace quorvex::cli
