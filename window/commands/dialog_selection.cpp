/*
 * Splits a file dialog's returned text into full paths. A text with no NUL is returned as the one
 * path. Otherwise the first NUL-separated piece is the folder, joined by the separator to each
 * later piece.
 */
#include "window/commands/dialog_selection.h"

#include <algorithm>

namespace quorvex {

std::vector<std::string> ParseDialogSelection(std::string_view text, char folderSeparator) {
  if (text.find('\0') == std::string_view::npos) return {std::string(text)};
  std::vector<std::string> paths;
  std::string_view folder;
  bool first = true;
  std::size_t position = 0;
  // The text is read as though one more NUL ended it.
  while (position <= text.size()) {
    // Past the last NUL, find gives npos, which is clamped to the size so that the last name runs
    // to the text's end. For example, "/logs\0a\0b" gives "/logs/a" and "/logs/b".
    const auto nul = std::min(text.find('\0', position), text.size());
    const std::string_view piece = text.substr(position, nul - position);
    if (first) {
      folder = piece;
      first = false;
    } else {
      std::string path(folder);
      path.push_back(folderSeparator);
      path.append(piece);
      paths.push_back(std::move(path));
    }
    position = nul + 1;
  }
  return paths;
}

}  // namespace quorvex
