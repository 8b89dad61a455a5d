/*
 * Reads the web view's page into a table of static files held in memory. The table holds the page
 * folder's files of the known kinds, then the chart library's two files. LoadInstalledPageFiles
 * picks the first candidate that is a folder and hands it to LoadPageFiles. LoadPageFiles lists,
 * filters and sorts the names, checks the bounds and then reads each file whole. The first failure
 * stops it, leaving the table empty and a message in `error`.
 */
#include "serve_tool/page_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/posix_io.h"
#include "base/program_parts.h"
#include "decoder/visible_text.h"

namespace quorvex::servetool {
namespace {

// Bounds of what a page may hold, so that a folder put in the wrong place
// cannot fill the server's memory.
constexpr std::size_t kMostFiles = 64;
constexpr std::size_t kMostFileBytes = std::size_t{4} << 20;  // 4 MiB

// A suffix that is served and the Content-Type sent with it.
struct Kind {
  std::string_view suffix;
  const char* contentType;
};
constexpr std::array<Kind, 5> kKinds{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
}};

// The name must be longer than the suffix, so a file named just ".css" has no kind. The first
// matching entry of kKinds wins.
const Kind* KindOf(std::string_view name) {
  for (const Kind& kind : kKinds)
    if (name.size() > kind.suffix.size() && name.ends_with(kind.suffix)) return &kind;
  return nullptr;
}

// A name that stands in a URL as it is.
bool PlainName(std::string_view name) {
  // A leading dot is refused, which keeps out hidden files as well as "." and "..".
  return !name.empty() && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
         });
}

// Reads the regular file `path` whole into `bytes`; "" or why not.
std::string ReadPageFile(const std::string& path, std::string& bytes) {
  RegularFile file = OpenRegularFile(path);
  // When the path is not a regular file the message says so; otherwise it gives the system's
  // reason.
  if (!file.fd.valid())
    return "cannot read " + VisibleText(path) + ": " +
           (file.notRegular ? std::string("not a regular file") : std::strerror(file.error));
  // The size from the open file's status refuses a large file before any byte is read.
  if (static_cast<std::size_t>(file.status.st_size) > kMostFileBytes)
    return VisibleText(path) + " is larger than a page's file can be (" +
           std::to_string(kMostFileBytes >> 20) + " MiB)";
  // Reading at most one byte past the bound catches a file that grew after the size check.
  if (const int error = ReadAll(file.fd.get(), bytes, kMostFileBytes + 1); error != 0)
    return "cannot read " + VisibleText(path) + ": " + std::strerror(error);
  if (bytes.size() > kMostFileBytes)
    return VisibleText(path) + " is larger than a page's file can be";
  return "";
}

}  // namespace

std::vector<std::string> PageFolderCandidates() {
  return ProgramPartCandidates("web", QUORVEX_WEB_INSTALL_DIR);
}

PageFiles LoadPageFiles(const std::string& pageFolder, const std::string& chartFolder) {
  PageFiles page;
  DIR* folder = ::opendir(pageFolder.c_str());
  if (folder == nullptr) {
    page.error = "cannot read the page's folder " + VisibleText(pageFolder) + ": " +
                 std::strerror(errno);
    return page;
  }
  std::vector<std::string> names;
  // Subfolders are no part of the page; anything else of its kinds is read,
  // and refused unless it is a regular file.
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_type != DT_DIR && KindOf(entry->d_name) != nullptr && PlainName(entry->d_name))
      names.emplace_back(entry->d_name);
  ::closedir(folder);
  // readdir returns names in no set order. Sorting fixes the table's order and lets binary_search
  // look for index.html.
  std::sort(names.begin(), names.end());
  // The count covers only the names that passed the filters, so other files in the folder do not
  // count towards the 64.
  if (names.size() > kMostFiles) {
    page.error = "the page's folder " + VisibleText(pageFolder) + " holds more than " +
                 std::to_string(kMostFiles) + " files";
    return page;
  }
  if (!std::binary_search(names.begin(), names.end(), "index.html")) {
    page.error = "the page's folder " + VisibleText(pageFolder) + " holds no index.html";
    return page;
  }

  std::vector<serve::StaticFile> files;
  // Reads one file into `files` and keeps its message in page.error. index.html is served at "/"
  // only. KindOf cannot return null here: the page's names were filtered by it, and the chart
  // names end in .js and .css.
  const auto add = [&](const std::string& folderPath, const std::string& name) {
    serve::StaticFile file;
    file.path = name == "index.html" ? "/" : "/" + name;
    file.contentType = KindOf(name)->contentType;
    page.error = ReadPageFile(folderPath + "/" + name, file.bytes);
    files.push_back(std::move(file));
    return page.error.empty();
  };
  for (const std::string& name : names)
    if (!add(pageFolder, name)) return page;
  // These come from `chartFolder`, which defaults to kChartLibraryFolder.
  for (const char* name : {"dygraph.min.js", "dygraph.min.css"})
    if (!add(chartFolder, name)) {
      // When a chart file is missing, the message also names the package that provides it.
      page.error += "; the plots' chart library comes with the package " +
                    std::string(kChartLibraryPackage);
      return page;
    }
  // The table is handed over only after every file was read, so a failed page never carries part
  // of a table.
  page.files = std::move(files);
  return page;
}

PageFiles LoadInstalledPageFiles() {
  const std::vector<std::string> candidates = PageFolderCandidates();
  for (const std::string& candidate : candidates) {
    struct stat status {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      return LoadPageFiles(candidate);
  }
  PageFiles page;
  // The message names the last candidate looked at.
  page.error = "the web view's page is not installed (looked for " +
               VisibleText(candidates.back()) + "); install the package \"" +
               kModulesPackage + "\" again for it";
  return page;
}

}  // namespace quorvex::servetool
