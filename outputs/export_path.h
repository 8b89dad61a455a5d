#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// Where an export of the log at `logPath` goes: the log's path with the last
// extension of its file name replaced by `extension` (".csv", ".tlm"), or
// with `extension` appended when the file name has no ".". A "." in a folder
// name never counts.
std::string ExportPath(std::string_view logPath, std::string_view extension);

}  // namespace quorvex
