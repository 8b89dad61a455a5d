#pragma once

#include <string>
#include <vector>

#include "serve/http/http_server.h"

namespace quorvex::servetool {

// Where the page's files are: the folder web/ beside the running program
// (the build tree), else where the package installs it.
std::vector<std::string> PageFolderCandidates();

// The chart library's files, from Debian's package libjs-dygraphs.
inline constexpr char kChartLibraryFolder[] = "/usr/share/javascript/dygraphs";
inline constexpr char kChartLibraryPackage[] = "libjs-dygraphs";

// The files the server answers with, read once at the start: each file of
// the page's folder `pageFolder` whose name ends in .html, .js, .css, .svg
// or .png, at "/NAME" ("/" for index.html), and the chart library's
// dygraph.min.js and dygraph.min.css from `chartFolder`. The table is fixed
// from then on, so that no request names a file. Empty, with `error` set,
// when a file is missing, unreadable or beyond the bounds of a page.
struct PageFiles {
  std::vector<serve::StaticFile> files;
  std::string error;
};
PageFiles LoadPageFiles(const std::string& pageFolder,
                        const std::string& chartFolder = kChartLibraryFolder);

// The same from the first of PageFolderCandidates() that is a folder.
PageFiles LoadInstalledPageFiles();

}  // namespace quorvex::servetool
