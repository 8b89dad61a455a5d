#pragma once

// The mission archive on a PostgreSQL server, and the one place that tells
// by an archive's name which database holds it. OpenPostgresArchive (with
// libpq) is built into the module quorvex-postgres.so and the library
// quorvex_archive_postgres; the rest needs no libpq (postgres_uri.cpp,
// archive_by_name.cpp).

#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_store.h"

namespace quorvex::archive {

// Whether `name` is a PostgreSQL connection URI ("postgresql://…" or
// "postgres://…"); anything else names an SQLite file.
bool IsPostgresArchiveName(std::string_view name);

// `name` as it may be shown: a URI's password (in its user part or a
// "password=" parameter) replaced by "***"; a file name as it is.
std::string MaskedArchiveName(std::string_view name);

// How long a connection attempt waits for a server that does not answer,
// where neither the URI (connect_timeout=) nor PGCONNECT_TIMEOUT says.
inline constexpr int kDefaultConnectTimeoutSeconds = 10;

// Opens (or, for ReadWriteCreate, creates the schema of) the archive in the
// PostgreSQL database of the connection URI `uri`; a bare "postgresql://"
// takes everything from the PG* environment variables, and a password from
// PGPASSWORD or the password file (PGPASSFILE, ~/.pgpass) as libpq finds
// it. Throws ArchiveError; no message holds the password.
std::unique_ptr<ArchiveStore> OpenPostgresArchive(const std::string& uri, OpenMode mode);

// Opens the archive `name`: a PostgreSQL URI on its server, through the
// module (postgres_module.h), else the SQLite file.
std::unique_ptr<ArchiveStore> OpenArchiveByName(const std::string& name, OpenMode mode);

}  // namespace quorvex::archive
