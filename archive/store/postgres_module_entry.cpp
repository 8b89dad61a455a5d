// The entry of the module quorvex-postgres.so, which holds the archive on a
// PostgreSQL server with libpq (see postgres_module.h), and the watch of its
// changes; the only symbols the module exports.

#include <type_traits>

#include "archive/store/postgres_archive.h"
#include "archive/store/postgres_module.h"

extern "C" __attribute__((visibility("default"))) quorvex::archive::ArchiveStore*
quorvex_open_postgres_archive(const std::string& uri, quorvex::archive::OpenMode mode,
                              quorvex::archive::ArchiveStop* stop) {
  return quorvex::archive::OpenPostgresArchive(uri, mode, stop).release();
}

static_assert(std::is_same_v<decltype(quorvex_open_postgres_archive),
                             quorvex::archive::OpenPostgresArchiveEntry>);

extern "C" __attribute__((visibility("default"))) quorvex::archive::ArchiveWatch*
quorvex_watch_postgres_archive(const std::string& uri) {
  return quorvex::archive::WatchPostgresArchive(uri).release();
}

static_assert(std::is_same_v<decltype(quorvex_watch_postgres_archive),
                             quorvex::archive::WatchPostgresArchiveEntry>);
