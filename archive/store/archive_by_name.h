#pragma once

// The one place that tells by an archive's name which database holds it,
// which names are refused, and how a name is shown; every command that
// takes an archive, the window and the live archiver open archives here.

#include <memory>
#include <string>
#include <string_view>

#include "archive/store/archive_store.h"

namespace quorvex::archive {

// Whether `name` is a PostgreSQL connection URI ("postgresql://…" or
// "postgres://…", the scheme in any case); anything else names an SQLite
// file.
bool IsPostgresArchiveName(std::string_view name);

// Why `name` cannot name an archive, or "" when it can: the empty name and
// ":memory:" (SQLite's databases that keep nothing), a name beginning
// "file:" (an SQLite URI, which SQLite would read by its own rules) and a
// name holding a NUL. Every command that takes an archive and the window's
// Open Archive go by this one rule (OpenArchiveByName).
std::string ArchiveNameProblem(std::string_view name);
// The same rule as the words that refuse a name ("not an archive's name:
// …", the reason made visible), or "" when the name is taken.
std::string ArchiveNameRefusal(std::string_view name);

// `name` as it may be shown: every password written in it replaced by
// "***" (a URI's user part, its "password=" and "sslpassword=" parameters
// however their keys are escaped or cased, and those keys in a "key=value"
// connection string typed in place of a name); any other name as it is.
std::string MaskedArchiveName(std::string_view name);

// The archive's name as messages show it: its passwords masked
// (MaskedArchiveName), control bytes escaped.
std::string ShownArchiveName(std::string_view name);

// Opens the archive `name`: a PostgreSQL URI on its server, through the
// module (postgres_module.h), else the SQLite file (OpenSqliteArchive);
// a name ArchiveNameProblem refuses throws ArchiveError with its reason.
// With `stop`, the store is cancelled at its stop (ArchiveStop).
std::unique_ptr<ArchiveStore> OpenArchiveByName(const std::string& name, OpenMode mode,
                                                ArchiveStop* stop = nullptr);

}  // namespace quorvex::archive
