// The archive opened by its name: an SQLite file, or on a PostgreSQL
// server through the module that holds libpq (postgres_module.h).

#include <string>

#include "archive/postgres_archive.h"
#include "archive/postgres_module.h"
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

}  // namespace

std::unique_ptr<ArchiveStore> OpenArchiveByName(const std::string& name, OpenMode mode,
                                                ArchiveStop* stop) {
  // The system's calls and libpq end a name at its first NUL, so such a name
  // would open another archive than the one it names.
  if (name.find('\0') != std::string::npos)
    throw ArchiveError{"its name holds a NUL character"};
  if (IsPostgresArchiveName(name)) return OpenPostgresArchiveInModule(name, mode, stop);
  return OpenSqliteArchive(name, mode, stop);
}

}  // namespace quorvex::archive
