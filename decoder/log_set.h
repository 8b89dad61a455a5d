#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Path order of a log set: ascending, without regard to ASCII letter case.
bool LogPathLess(std::string_view a, std::string_view b);

// Puts the paths of a log set into decoding order; paths that differ only in
// letter case keep their given order.
void SortLogSet(std::vector<std::string>& paths);

// The paths named by a file dialog's returned text: a single full path when
// the text holds no NUL; otherwise the folder, then each chosen name, all
// separated by NUL, which give the folder, the separator and the name for
// every name. A folder that already ends in the separator (the root) keeps
// it, so the path holds two in a row.
std::vector<std::string> ParseDialogSelection(std::string_view text, char folderSeparator = '/');

}  // namespace quorvex
