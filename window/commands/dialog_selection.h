#pragma once

// The text that the window's file dialog returns for the chosen logs. Plain
// C++ without Qt, so that the fuzz build, which has no Qt, can test it.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The paths named by a file dialog's returned text: a single full path when
// the text holds no NUL; otherwise the folder, then each chosen name, all
// separated by NUL, which give the folder, the separator and the name for
// every name. A folder that already ends in the separator (the root) keeps
// it, so the path holds two in a row.
std::vector<std::string> ParseDialogSelection(std::string_view text, char folderSeparator = '/');

}  // namespace quorvex
