#pragma once

// The mission archive on a PostgreSQL server. OpenPostgresArchive (with
// libpq) is built into the module quorvex-postgres.so and the library
// quorvex_archive_postgres; an archive is opened by its name through
// archive_by_name.h, which loads the module.

#include <memory>
#include <string>

#include "archive/store/archive_store.h"
#include "archive/store/archive_watch.h"

namespace quorvex::archive {

// Every wait on the server is bounded (docs/archive.md). An operator
// changes a bound in the URI: connect_timeout=, keepalives_idle=, …,
// tcp_user_timeout= and options=-c statement_timeout=… win over these.

// How long a connection attempt waits for a server that does not answer,
// where neither the URI (connect_timeout=) nor PGCONNECT_TIMEOUT says.
inline constexpr int kDefaultConnectTimeoutSeconds = 10;
// How long one statement may run on the server (statement_timeout), a wait
// for another importer's lock included.
inline constexpr int kStatementTimeoutSeconds = 60;
// How long the server keeps a session idle within an open transaction
// (idle_in_transaction_session_timeout): a client frozen mid-batch lets go
// of the import lock after it.
inline constexpr int kIdleInTransactionTimeoutSeconds = 60;
// TCP keepalives on an idle connection: the first probe after this many
// seconds, then one every interval, the peer given up after the count.
inline constexpr int kKeepalivesIdleSeconds = 30;
inline constexpr int kKeepalivesIntervalSeconds = 10;
inline constexpr int kKeepalivesCount = 3;
// How long data sent may stay unacknowledged before the connection is
// given up (tcp_user_timeout).
inline constexpr int kTcpUserTimeoutSeconds = 30;
// The client's own bound on a silent server (a frozen backend, a peer that
// takes the connection and never answers): an answer is awaited as long as
// a statement may run and this margin more (no more than the statement's
// time again), for the server's own word to arrive first.
inline constexpr int kAnswerMarginSeconds = 10;

// Opens (or, for ReadWriteCreate, creates the schema of) the archive in the
// PostgreSQL database of the connection URI `uri`; a bare "postgresql://"
// takes everything from the PG* environment variables, and a password from
// PGPASSWORD or the password file (PGPASSFILE, ~/.pgpass) as libpq finds
// it. Throws ArchiveError; no message holds the password. With `stop`, the
// store is cancelled at its stop (ArchiveStop), its connection attempt
// included.
std::unique_ptr<ArchiveStore> OpenPostgresArchive(const std::string& uri, OpenMode mode,
                                                  ArchiveStop* stop = nullptr);

// Every commit that added receptions notifies this channel, with the
// earliest reception time of the batch (milliseconds, in decimal) as its
// payload; the notification is delivered once the commit is done.
inline constexpr char kArchiveNotifyChannel[] = "quorvex_archive";

// How long a watch that lost its server waits before it connects again:
// at first, and at most as failures follow one another.
inline constexpr int kWatchFirstRetrySeconds = 1;
inline constexpr int kWatchLongestRetrySeconds = 30;

// The watch of the archive at `uri` (archive_watch.h): LISTEN on a
// connection of its own, opened read-only. Throws ArchiveError as
// OpenPostgresArchive does when the first connection fails.
std::unique_ptr<ArchiveWatch> WatchPostgresArchive(const std::string& uri);

}  // namespace quorvex::archive
