/*
 * Puts a new extension in place of the log file's last one.
 */
#include "outputs/export_path.h"

namespace quorvex {

std::string ExportPath(std::string_view logPath, std::string_view extension) {
  const auto slash = logPath.find_last_of('/');
  const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = logPath.find_last_of('.');
  std::string path(
      logPath.substr(0, dot != std::string_view::npos && dot >= nameStart ? dot : logPath.size()));
  path.append(extension);
  return path;
}

}  // namespace quorvex
