// The archive opened by its name: an SQLite file, or on a PostgreSQL
// server through the module that holds libpq (postgres_module.h).

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "archive/store/archive_by_name.h"
#include "archive/store/postgres_module.h"
#include "base/program_parts.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// OpenPostgresArchive, from the module.
std::unique_ptr<ArchiveStore> OpenPostgresArchiveInModule(const std::string& uri, OpenMode mode,
                                                          ArchiveStop* stop) {
  const ModuleEntry entry = LoadProgramModule(QUORVEX_POSTGRES_MODULE, QUORVEX_MODULE_INSTALL_DIR,
                                              kOpenPostgresArchiveEntry);
  if (entry.address == nullptr)
    throw ArchiveError{entry.found ? VisibleText(entry.error)
                                   : MissingModuleMessage("archives on a PostgreSQL server are "
                                                          "opened by",
                                                          QUORVEX_POSTGRES_MODULE)};
  auto* open = reinterpret_cast<OpenPostgresArchiveEntry*>(entry.address);
  return std::unique_ptr<ArchiveStore>(open(uri, mode, stop));
}

// WatchPostgresArchive, from the module.
std::unique_ptr<ArchiveWatch> WatchPostgresArchiveInModule(const std::string& uri) {
  const ModuleEntry entry = LoadProgramModule(QUORVEX_POSTGRES_MODULE, QUORVEX_MODULE_INSTALL_DIR,
                                              kWatchPostgresArchiveEntry);
  if (entry.address == nullptr)
    throw ArchiveError{entry.found ? VisibleText(entry.error)
                                   : MissingModuleMessage("archives on a PostgreSQL server are "
                                                          "watched by",
                                                          QUORVEX_POSTGRES_MODULE)};
  auto* watch = reinterpret_cast<WatchPostgresArchiveEntry*>(entry.address);
  return std::unique_ptr<ArchiveWatch>(watch(uri));
}

}  // namespace

std::string ArchiveNameProblem(std::string_view name) {
  // The system's calls and libpq end a name at its first NUL, so such a name
  // would open another archive than the one it names.
  if (name.find('\0') != std::string_view::npos) return "its name holds a NUL character";
  // SQLite opens a database of its own that keeps nothing for "" and
  // ":memory:", and reads a name beginning "file:" as a URI (this build of
  // the library does so whatever the flags): each would store frames where
  // no one finds them again, or elsewhere than the name says.
  if (name.empty()) return "the name is empty; an archive is a file or a postgresql:// URI";
  if (name == ":memory:")
    return "\":memory:\" is SQLite's database in memory, which keeps nothing; an archive is a "
           "file (./:memory: names a file of that name)";
  constexpr std::string_view kUri = "file:";
  if (name.size() >= kUri.size() &&
      std::equal(kUri.begin(), kUri.end(), name.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return "a name beginning \"file:\" is an SQLite URI, which this program does not take; name "
           "the archive's file (./" +
           std::string(name.substr(0, kUri.size())) + "… for a file whose name begins so)";
  return "";
}

std::string ArchiveNameRefusal(std::string_view name) {
  const std::string problem = ArchiveNameProblem(name);
  return problem.empty() ? "" : "not an archive's name: " + VisibleText(problem);
}

std::unique_ptr<ArchiveStore> OpenArchiveByName(const std::string& name, OpenMode mode,
                                                ArchiveStop* stop) {
  if (const std::string problem = ArchiveNameProblem(name); !problem.empty())
    throw ArchiveError{problem};
  if (IsPostgresArchiveName(name)) return OpenPostgresArchiveInModule(name, mode, stop);
  return OpenSqliteArchive(name, mode, stop);
}

std::unique_ptr<ArchiveWatch> WatchArchiveByName(const std::string& name) {
  if (const std::string problem = ArchiveNameProblem(name); !problem.empty())
    throw ArchiveError{problem};
  if (IsPostgresArchiveName(name)) return WatchPostgresArchiveInModule(name);
  return PollArchiveChanges(OpenSqliteArchive(name, OpenMode::ReadOnly), kArchivePollInterval);
}

std::string ShownArchiveName(std::string_view name) {
  return VisibleText(MaskedArchiveName(name));
}

}  // namespace quorvex::archive
