#pragma once

// The archive on a PostgreSQL server (postgres_archive.cpp, with libpq)
// lives in a module of its own, quorvex-postgres.so, which OpenArchiveByName
// loads for a "postgresql://" name: only then does the program link libpq
// and the libraries behind it, so that every other command starts without
// them.

#include <string>

#include "archive/store/archive_store.h"
#include "archive/store/archive_watch.h"

namespace quorvex::archive {

// The module's entries: OpenPostgresArchive, the store owned by the caller,
// It throws ArchiveError as OpenPostgresArchive does.
using OpenPostgresArchiveEntry = ArchiveStore*(const std::string& uri, OpenMode mode,
                                               ArchiveStop* stop);
inline constexpr char kOpenPostgresArchiveEntry[] = "quorvex_open_postgres_archive";

// and WatchPostgresArchive, the watch owned by the caller.
using WatchPostgresArchiveEntry = ArchiveWatch*(const std::string& uri);
inline constexpr char kWatchPostgresArchiveEntry[] = "quorvex_watch_postgres_archive";

}  // namespace quorvex::archive
