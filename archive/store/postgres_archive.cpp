#include "archive/store/postgres_archive.h"

#include <endian.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/store/frame_identity.h"
#include "archive/store/postgres_uri.h"
#include "base/posix_io.h"
#include "base/retry_back_off.h"
#include "base/secret_masks.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// The types of the parameters as the server names them (pg_type's oids).
constexpr Oid kInt2 = 21, kInt8 = 20, kBytea = 17, kText = 25;

// Every write of an import runs under this transaction-level advisory lock,
// taken when a batch begins and let go at its commit or rollback: the
// look-up of a frame's bytes within the window and the insert that follows
// are never interleaved with another importer's, so that the frame-identity
// rule holds with any number of stations importing at once. The one key
// makes the waits deadlock-free. (0x51565841 is "QVXA".)
constexpr std::int64_t kImportLock = 0x51565841'00000001;

// The schema of version 1; docs/archive.md describes it. `quorvex_archive`
// marks the database as an archive of this program and holds the version.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE quorvex_archive(
  schema_version INTEGER NOT NULL);
CREATE TABLE station(
  id   BIGSERIAL PRIMARY KEY,
  name BYTEA NOT NULL UNIQUE);
CREATE TABLE source(
  id   BIGSERIAL PRIMARY KEY,
  path BYTEA NOT NULL UNIQUE);
CREATE TABLE frame(
  id        BIGSERIAL PRIMARY KEY,
  hash      BIGINT NOT NULL,
  time      BIGINT NOT NULL,
  telemetry SMALLINT NOT NULL,
  bytes     BYTEA NOT NULL);
CREATE INDEX frame_by_hash ON frame(hash, time);
CREATE INDEX frame_by_time ON frame(time);
CREATE TABLE reception(
  frame    BIGINT NOT NULL REFERENCES frame(id),
  time     BIGINT NOT NULL,
  station  BIGINT NOT NULL REFERENCES station(id),
  source   BIGINT NOT NULL REFERENCES source(id),
  "offset" BIGINT NOT NULL,
  PRIMARY KEY(frame, time, station));
-- One reception: the nearest frame of the same bytes within [from, to],
-- else a new one; the reception unless it is held already; the frame's time
-- moved to its earliest reception. Returns 0 for a duplicate, 2 for a new
-- reception of a known frame, 3 for a new frame.
CREATE FUNCTION quorvex_add(p_hash BIGINT, p_time BIGINT, p_from BIGINT, p_to BIGINT,
                            p_telemetry SMALLINT, p_bytes BYTEA, p_station BIGINT,
                            p_source BIGINT, p_offset BIGINT) RETURNS INTEGER
LANGUAGE plpgsql AS $fn$
DECLARE
  f_id BIGINT;
  f_time BIGINT;
  added INTEGER := 2;
BEGIN
  SELECT id, time INTO f_id, f_time FROM frame
   WHERE hash = p_hash AND time BETWEEN p_from AND p_to AND bytes = p_bytes
   ORDER BY abs(time - p_time), time, id LIMIT 1;
  IF NOT FOUND THEN
    INSERT INTO frame(hash, time, telemetry, bytes)
      VALUES(p_hash, p_time, p_telemetry, p_bytes) RETURNING id, time INTO f_id, f_time;
    added := 3;
  END IF;
  INSERT INTO reception(frame, time, station, source, "offset")
    VALUES(f_id, p_time, p_station, p_source, p_offset) ON CONFLICT DO NOTHING;
  IF NOT FOUND THEN
    RETURN 0;
  END IF;
  IF p_time < f_time THEN
    UPDATE frame SET time = p_time WHERE id = f_id;
  END IF;
  RETURN added;
END
$fn$;
)sql";

// How far each sync from an outside source has come (ArchiveStore::
// syncPoint); docs/archive.md describes it.
constexpr const char* kSyncPointsSchema = R"sql(
CREATE TABLE sync_points(
  key   BYTEA PRIMARY KEY,
  value BYTEA NOT NULL);
)sql";

// Every form of the password a message could hold: as written in the URI,
// as libpq decodes it, and from the environment. `uri` is in the form
// libpq reads (WithLowerCaseScheme).
std::vector<std::string> Secrets(const std::string& uri) {
  std::vector<std::string> secrets = WrittenPasswords(uri);
  char* error = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if ((std::strcmp(option->keyword, "password") == 0 ||
           std::strcmp(option->keyword, "sslpassword") == 0) &&
          option->val != nullptr)
        secrets.emplace_back(option->val);
    PQconninfoFree(options);
  }
  PQfreemem(error);
  if (const char* environment = std::getenv("PGPASSWORD")) secrets.emplace_back(environment);
  return secrets;
}

// A message of libpq or the server with every form of the password masked,
// the line end dropped and outside bytes it quotes (a host name, a
// database's) made visible.
std::string Scrubbed(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) MaskEvery(message, secret);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // libpq's hints follow on lines of their own, indented by a tab: one line.
  std::string line;
  for (const char c : message) {
    const char shown = c == '\n' || c == '\t' ? ' ' : c;
    if (shown != ' ' || line.empty() || line.back() != ' ') line += shown;
  }
  return VisibleText(line);
}

// A result, cleared on every way out.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result& operator=(Result&& other) noexcept {
    std::swap(result_, other.result_);
    return *this;
  }
  PGresult* get() const { return result_; }
  int rows() const { return PQntuples(result_); }
  std::int64_t integer(int row, int column) const {
    std::uint64_t bits = 0;
    std::memcpy(&bits, PQgetvalue(result_, row, column), sizeof bits);
    return static_cast<std::int64_t>(be64toh(bits));
  }
  std::int32_t integer32(int row, int column) const {
    std::uint32_t bits = 0;
    std::memcpy(&bits, PQgetvalue(result_, row, column), sizeof bits);
    return static_cast<std::int32_t>(be32toh(bits));
  }
  std::string_view bytes(int row, int column) const {
    return {PQgetvalue(result_, row, column),
            static_cast<std::size_t>(PQgetlength(result_, row, column))};
  }
  bool isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

 private:
  PGresult* result_;
};

// Parameters of one statement, all in the binary form.
class Parameters {
 public:
  Parameters& integer(std::int64_t value) {
    const std::uint64_t bits = htobe64(static_cast<std::uint64_t>(value));
    return raw(kInt8, &bits, sizeof bits);
  }
  Parameters& smallInteger(std::int16_t value) {
    const std::uint16_t bits = htobe16(static_cast<std::uint16_t>(value));
    return raw(kInt2, &bits, sizeof bits);
  }
  Parameters& bytes(std::span<const std::uint8_t> value) {
    return raw(kBytea, value.data(), value.size());
  }
  Parameters& bytes(std::string_view value) { return raw(kBytea, value.data(), value.size()); }
  Parameters& text(std::string_view value) { return raw(kText, value.data(), value.size()); }

  int count() const { return static_cast<int>(types_.size()); }
  const Oid* types() const { return types_.data(); }
  // The pointers into the stored values; valid until the next change.
  const char* const* values() {
    pointers_.clear();
    for (std::size_t i = 0; i < starts_.size(); ++i)
      pointers_.push_back(storage_.data() + starts_[i]);
    return pointers_.data();
  }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  Parameters& raw(Oid type, const void* data, std::size_t size) {
    types_.push_back(type);
    starts_.push_back(storage_.size());
    storage_.append(static_cast<const char*>(data), size);
    lengths_.push_back(static_cast<int>(size));
    formats_.push_back(1);
    return *this;
  }
  std::vector<Oid> types_;
  std::vector<std::size_t> starts_;
  std::string storage_;
  std::vector<int> lengths_, formats_;
  std::vector<const char*> pointers_;
};

class PostgresArchive : public ArchiveStore {
 public:
  PostgresArchive(const std::string& uri, OpenMode mode, ArchiveStop* stop);
  ~PostgresArchive() override;

  AddCounts add(const Reception& reception, std::int64_t windowMs) override;
  AddCounts flush() override;
  void commit() override;
  void rollback() override;
  void cancel() override;
  ArchiveSummary summary() override;
  using ArchiveStore::forEachTelemetryFrame;
  void forEachTelemetryFrame(const TimeRange& range,
                             const std::function<bool(const ArchivedFrame&)>& onFrame,
                             Stations stations) override;
  std::optional<std::string> syncPoint(std::string_view key) override;
  void setSyncPoint(std::string_view key, std::string_view value) override;

  // For the watch: listens to the archive's notifications, then waits for
  // one until `deadline`; the earliest time their payloads name (INT64_MIN
  // where one names none), or nothing at the deadline. Throws ArchiveError
  // when the server is lost or the store cancelled.
  void listen();
  std::optional<std::int64_t> awaitNotification(std::chrono::steady_clock::time_point deadline);

 private:
  using Clock = std::chrono::steady_clock;

  [[noreturn]] void fail(std::string_view what);
  [[noreturn]] void giveUp(std::string why);
  void usable() const;
  void connect(const std::string& uri);
  void applyTimeouts(OpenMode mode);
  void await(short events, Clock::time_point deadline, std::chrono::milliseconds wait);
  void sendAll();
  PGresult* nextResult();
  Result lastResult(std::string_view what);
  Result execute(const char* sql, Parameters parameters = {});
  Result executePrepared(const char* name, Parameters& parameters);
  void executeScript(const char* sql, std::string_view what);
  void prepare(const char* name, const char* sql, const Parameters& shape);
  void rollbackQuietly();
  void openSchema(OpenMode mode);
  bool hasSyncPoints();
  void begin();
  std::int64_t idOf(std::unordered_map<std::string, std::int64_t>& cache, const char* statement,
                    Parameters name, std::string_view key);

  PGconn* connection_ = nullptr;
  std::vector<std::string> secrets_;
  bool inTransaction_ = false;
  std::unordered_map<std::string, std::int64_t> stations_, sources_;

  // Every wait on the server is bounded: the connection by its connect
  // time-out, every answer after it by answerWait_ of silence. A wait given
  // up, or broken off by cancel() through cancelFd_, closes the connection
  // (the server drops the open transaction with it); `lost_` then says why
  // to every later call.
  std::chrono::milliseconds answerWait_{(kStatementTimeoutSeconds + kAnswerMarginSeconds) * 1000};
  FileDescriptor cancelFd_;
  std::string lost_;

  // Receptions go to the server in pipelines of this many calls of
  // quorvex_add, one round trip for all; the server runs them in order, in
  // the open batch, so each sees the frames the ones before it added.
  static constexpr std::size_t kPipelined = 500;
  std::vector<Parameters> pending_;
  AddCounts unreported_;  // of pipelines a commit sent
  // Whether the open batch added receptions, and the earliest of their
  // times, which its commit notifies.
  bool batchChanged_ = false;
  std::int64_t batchEarliestMs_ = INT64_MAX;
  AddCounts sendPending();
  AddCounts readPipeline(std::string& error);

  // The stop that cancels the store from its connection on; last, so that
  // it is let go first, while cancelFd_ stands.
  ArchiveStop::Hook stopHook_;
};

std::string Seconds(std::chrono::milliseconds wait) {
  return std::to_string((wait.count() + 999) / 1000) + " s";
}

void PostgresArchive::fail(std::string_view what) {
  throw ArchiveError{std::string(what) + ": " + Scrubbed(PQerrorMessage(connection_), secrets_)};
}

void PostgresArchive::giveUp(std::string why) {
  PQfinish(connection_);
  connection_ = nullptr;
  inTransaction_ = false;
  pending_.clear();
  lost_ = why;
  throw ArchiveError{std::move(why)};
}

void PostgresArchive::usable() const {
  if (connection_ == nullptr) throw ArchiveError{lost_};
}

void PostgresArchive::cancel() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(cancelFd_.get(), &one, sizeof one);
}

// Waits until the server's socket is ready for `events` (or has failed),
// breaking off at the deadline, `wait` after the wait began, or at cancel().
void PostgresArchive::await(short events, Clock::time_point deadline,
                            std::chrono::milliseconds wait) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) giveUp("the archive's server did not answer within " + Seconds(wait));
    pollfd entries[2] = {{PQsocket(connection_), events, 0}, {cancelFd_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR)
      giveUp(std::string("cannot wait for the archive's server: ") + std::strerror(errno));
    if (ready > 0 && entries[1].revents != 0)
      giveUp("stopped while waiting for the archive's server");
    if (ready > 0 && entries[0].revents != 0) return;
  }
}

// Sends what libpq holds for the server, reading what the server sends in
// the meantime, so that neither side waits for the other.
void PostgresArchive::sendAll() {
  for (;;) {
    const int left = PQflush(connection_);
    if (left == 0) return;
    if (left < 0) fail("cannot use the archive");
    await(POLLIN | POLLOUT, Clock::now() + answerWait_, answerWait_);
    if (PQconsumeInput(connection_) == 0) fail("cannot use the archive");
  }
}

// The next result of what was sent, nullptr at the end of a statement's.
PGresult* PostgresArchive::nextResult() {
  sendAll();
  while (PQisBusy(connection_) != 0) {
    await(POLLIN, Clock::now() + answerWait_, answerWait_);
    if (PQconsumeInput(connection_) == 0) fail("cannot use the archive");
  }
  return PQgetResult(connection_);
}

// Reads every result of the statement sent, so that the connection is
// ready for the next; the last that succeeded is returned, and the first
// error is thrown after `what`.
Result PostgresArchive::lastResult(std::string_view what) {
  Result kept;
  std::string error;
  while (PGresult* raw = nextResult()) {
    Result result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      kept = std::move(result);
    } else if (error.empty()) {
      error = Scrubbed(PQresultErrorMessage(raw), secrets_);
      if (error.empty()) error = Scrubbed(PQerrorMessage(connection_), secrets_);
    }
    if (PQstatus(connection_) == CONNECTION_BAD) break;
  }
  if (!error.empty()) throw ArchiveError{std::string(what) + ": " + error};
  if (kept.get() == nullptr) fail(what);
  return kept;
}

Result PostgresArchive::execute(const char* sql, Parameters parameters) {
  usable();
  if (PQsendQueryParams(connection_, sql, parameters.count(), parameters.types(),
                        parameters.values(), parameters.lengths(), parameters.formats(), 1) != 1)
    fail("cannot use the archive");
  return lastResult("cannot use the archive");
}

Result PostgresArchive::executePrepared(const char* name, Parameters& parameters) {
  usable();
  if (PQsendQueryPrepared(connection_, name, parameters.count(), parameters.values(),
                          parameters.lengths(), parameters.formats(), 1) != 1)
    fail("cannot use the archive");
  return lastResult("cannot use the archive");
}

// Statements of a script go through the simple protocol; it has no
// parameters.
void PostgresArchive::executeScript(const char* sql, std::string_view what) {
  usable();
  if (PQsendQuery(connection_, sql) != 1) fail(what);
  lastResult(what);
}

void PostgresArchive::prepare(const char* name, const char* sql, const Parameters& shape) {
  usable();
  if (PQsendPrepare(connection_, name, sql, shape.count(), shape.types()) != 1)
    fail("cannot use the archive");
  lastResult("cannot use the archive");
}

// Ends an open transaction on a way out that reports another error.
void PostgresArchive::rollbackQuietly() {
  if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) return;
  try {
    executeScript("ROLLBACK", "cannot roll back");
  } catch (const ArchiveError&) {
    // The error that led here is the one told.
  }
}

// Starts the connection and waits for it within its connect time-out: the
// URI's connect_timeout, else PGCONNECT_TIMEOUT, else
// kDefaultConnectTimeoutSeconds (0, libpq's "for ever", is taken as the
// default too). The keywords in front of the URI are this program's
// defaults: libpq takes the last value of a keyword, so the URI's, expanded
// after them, wins. The keywords behind it are this program's own.
void PostgresArchive::connect(const std::string& uri) {
  const std::string timeout = std::to_string(kDefaultConnectTimeoutSeconds);
  const std::string idle = std::to_string(kKeepalivesIdleSeconds);
  const std::string interval = std::to_string(kKeepalivesIntervalSeconds);
  const std::string count = std::to_string(kKeepalivesCount);
  const std::string userTimeout = std::to_string(kTcpUserTimeoutSeconds * 1000);
  // The environment's connect time-out is left to libpq by giving none.
  const bool timeoutFromEnvironment = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
  std::vector<const char*> keywords, values;
  if (!timeoutFromEnvironment)
    keywords.push_back("connect_timeout"), values.push_back(timeout.c_str());
  for (const auto& [keyword, value] : {std::pair<const char*, const char*>{"keepalives", "1"},
                                       {"keepalives_idle", idle.c_str()},
                                       {"keepalives_interval", interval.c_str()},
                                       {"keepalives_count", count.c_str()},
                                       {"tcp_user_timeout", userTimeout.c_str()},
                                       {"dbname", uri.c_str()},
                                       {"client_encoding", "UTF8"},
                                       {"application_name", "quorvex"}}) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  connection_ = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (connection_ == nullptr) throw ArchiveError{"out of memory"};
  if (PQstatus(connection_) == CONNECTION_BAD) fail("cannot connect to the archive's server");

  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(connection_)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr)
        seconds = std::atoi(option->val);
    PQconninfoFree(options);
  }
  // libpq waits at least 2 s where a time-out is given.
  seconds = seconds <= 0 ? kDefaultConnectTimeoutSeconds : std::max(seconds, 2);
  const std::chrono::milliseconds wait = std::chrono::seconds(seconds);
  const Clock::time_point deadline = Clock::now() + wait;
  for (PostgresPollingStatusType status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;) {
    if (status == PGRES_POLLING_FAILED) fail("cannot connect to the archive's server");
    await(status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, wait);
    status = PQconnectPoll(connection_);
  }
  if (PQsetnonblocking(connection_, 1) != 0) fail("cannot connect to the archive's server");
}

// The server's own bounds, where the connection (its URI's options, or
// PGOPTIONS) or the role or database on the server names none: a statement
// runs at most kStatementTimeoutSeconds, a wait for another importer's lock
// included, and a writer's session that idles in an open batch (a client
// that froze holding the import lock) is ended after
// kIdleInTransactionTimeoutSeconds. A reader holds no lock, and may idle
// between the chunks of its cursor as long as its output waits (a pager,
// say), so it is left without the idle bound. The client waits for an
// answer as long as a statement may run and a margin for the server's word
// to arrive.
void PostgresArchive::applyTimeouts(OpenMode mode) {
  const std::string statement = std::to_string(kStatementTimeoutSeconds) + "s";
  const std::string idle = mode == OpenMode::ReadWriteCreate
                               ? std::to_string(kIdleInTransactionTimeoutSeconds) + "s"
                               : std::string();
  execute(
      "SELECT set_config(s.name, d.value, false) FROM pg_settings s "
      "JOIN (VALUES ('statement_timeout', $1), "
      "('idle_in_transaction_session_timeout', $2)) d(name, value) USING (name) "
      "WHERE d.value <> '' AND s.source NOT IN ('client', 'database', 'user', 'database user')",
      Parameters().text(statement).text(idle));
  const Result setting =
      execute("SELECT setting::bigint FROM pg_settings WHERE name = 'statement_timeout'");
  std::int64_t statementMs = setting.rows() == 1 ? setting.integer(0, 0) : 0;
  if (statementMs <= 0) statementMs = kStatementTimeoutSeconds * 1000;
  answerWait_ = std::chrono::milliseconds(
      statementMs + std::min<std::int64_t>(statementMs, kAnswerMarginSeconds * 1000));
}

PostgresArchive::PostgresArchive(const std::string& uri, OpenMode mode, ArchiveStop* stop)
    : secrets_(Secrets(WithLowerCaseScheme(uri))),
      cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stopHook_(stop, [this] { PostgresArchive::cancel(); }) {
  if (!cancelFd_.valid())
    throw ArchiveError{std::string("cannot wait for the archive's server: ") +
                       std::strerror(errno)};
  try {
    connect(WithLowerCaseScheme(uri));
    // Notices (such as those of CREATE) are not the operator's business.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
    applyTimeouts(mode);
    if (mode == OpenMode::ReadOnly) execute("SET default_transaction_read_only = on");
    openSchema(mode);
    if (mode == OpenMode::ReadWriteCreate) {
      prepare("add", "SELECT quorvex_add($1, $2, $3, $4, $5, $6, $7, $8, $9)",
              Parameters()
                  .integer(0)
                  .integer(0)
                  .integer(0)
                  .integer(0)
                  .smallInteger(0)
                  .bytes(std::string_view())
                  .integer(0)
                  .integer(0)
                  .integer(0));
      prepare("station",
              "WITH added AS (INSERT INTO station(name) VALUES($1) ON CONFLICT DO NOTHING "
              "RETURNING id) SELECT id FROM added UNION ALL "
              "SELECT id FROM station WHERE name = $1 LIMIT 1",
              Parameters().bytes(std::string_view()));
      prepare("source",
              "WITH added AS (INSERT INTO source(path) VALUES($1) ON CONFLICT DO NOTHING "
              "RETURNING id) SELECT id FROM added UNION ALL "
              "SELECT id FROM source WHERE path = $1 LIMIT 1",
              Parameters().bytes(std::string_view()));
    }
  } catch (...) {
    PQfinish(connection_);
    throw;
  }
}

// Closing the connection ends an open transaction on the server without a
// wait for its answer.
PostgresArchive::~PostgresArchive() {
  PQfinish(connection_);
}

void PostgresArchive::openSchema(OpenMode mode) {
  // The check and the creation under the import lock, so that two stations
  // creating one archive at once create it once.
  execute("BEGIN");
  try {
    if (mode == OpenMode::ReadWriteCreate)
      execute("SELECT pg_advisory_xact_lock($1)", Parameters().integer(kImportLock));
    const Result marker = execute(
        "SELECT to_regclass('quorvex_archive') IS NOT NULL, "
        "(SELECT count(*) FROM pg_tables WHERE schemaname = "
        "current_schema())");
    const bool ours = *PQgetvalue(marker.get(), 0, 0) != 0;
    const std::int64_t tables = marker.integer(0, 1);
    if (!ours) {
      if (tables != 0) throw ArchiveError{"not an archive of this program"};
      if (mode == OpenMode::ReadOnly) throw ArchiveError{"not an archive: the database holds none"};
      executeScript(kSchemaV1, "cannot create the archive");
      execute("INSERT INTO quorvex_archive(schema_version) VALUES($1)",
              Parameters().integer(kArchiveSchemaVersion));
    } else {
      const Result version = execute("SELECT max(schema_version)::bigint FROM quorvex_archive");
      const std::int64_t found = version.isNull(0, 0) ? 0 : version.integer(0, 0);
      if (found > kArchiveSchemaVersion) {
        throw ArchiveError{"written by a newer program (archive schema " + std::to_string(found) +
                           "; this program reads schemas up to " +
                           std::to_string(kArchiveSchemaVersion) + "): use a newer quorvex-cli"};
      }
      // Version 1 is the first schema; upgrades of older archives go here.
    }
    // How far each sync from an outside source has come: made by a writer,
    // so that archives made before syncs gain it; a reader finds none.
    if (mode == OpenMode::ReadWriteCreate && !hasSyncPoints())
      executeScript(kSyncPointsSchema, "cannot create the archive");
    execute("COMMIT");
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

void PostgresArchive::begin() {
  if (inTransaction_) return;
  execute("BEGIN");
  inTransaction_ = true;
  execute("SELECT pg_advisory_xact_lock($1)", Parameters().integer(kImportLock));
}

void PostgresArchive::commit() {
  if (!inTransaction_) return;
  unreported_.add(sendPending());
  // Inside the batch, so that it is delivered at the commit, once.
  if (batchChanged_)
    execute("SELECT pg_notify($1, $2)",
            Parameters().text(kArchiveNotifyChannel).text(std::to_string(batchEarliestMs_)));
  batchChanged_ = false;
  batchEarliestMs_ = INT64_MAX;
  inTransaction_ = false;
  execute("COMMIT");
}

void PostgresArchive::rollback() {
  pending_.clear();
  unreported_ = {};
  batchChanged_ = false;
  batchEarliestMs_ = INT64_MAX;
  if (!inTransaction_) return;
  inTransaction_ = false;
  // A connection that is gone has dropped the transaction already.
  rollbackQuietly();
  // Names added in the dropped batch are gone with it.
  stations_.clear();
  sources_.clear();
}

// The station and source names whose ids a connection keeps at most.
constexpr std::size_t kMostNamesKept = 4096;

std::int64_t PostgresArchive::idOf(std::unordered_map<std::string, std::int64_t>& cache,
                                   const char* statement, Parameters name, std::string_view key) {
  const std::string text(key);
  if (const auto found = cache.find(text); found != cache.end()) return found->second;
  const Result result = executePrepared(statement, name);
  if (result.rows() != 1) throw ArchiveError{"cannot add a name to the archive"};
  const std::int64_t id = result.integer(0, 0);
  // A sync meets a source for every observation: the names kept stay few,
  // so that memory does not grow with the receptions stored.
  if (cache.size() >= kMostNamesKept) cache.clear();
  cache.emplace(text, id);
  return id;
}

AddCounts PostgresArchive::add(const Reception& reception, std::int64_t windowMs) {
  begin();
  const std::int64_t time = reception.timeMs;
  batchEarliestMs_ = std::min(batchEarliestMs_, time);
  const std::int64_t from = time >= INT64_MIN + windowMs ? time - windowMs : INT64_MIN;
  const std::int64_t to = time <= INT64_MAX - windowMs ? time + windowMs : INT64_MAX;
  const std::int64_t station =
      idOf(stations_, "station", Parameters().bytes(reception.station), reception.station);
  const std::int64_t source =
      idOf(sources_, "source", Parameters().bytes(reception.sourceFile), reception.sourceFile);
  Parameters parameters;
  parameters.integer(FrameHash(reception.frame))
      .integer(time)
      .integer(from)
      .integer(to)
      .smallInteger(IsTelemetryAx25(reception.frame) ? 1 : 0)
      .bytes(reception.frame)
      .integer(station)
      .integer(source)
      .integer(static_cast<std::int64_t>(reception.offset));
  pending_.push_back(std::move(parameters));
  return pending_.size() < kPipelined ? AddCounts{} : sendPending();
}

AddCounts PostgresArchive::flush() {
  AddCounts counts = unreported_;
  unreported_ = {};
  counts.add(sendPending());
  return counts;
}

AddCounts PostgresArchive::sendPending() {
  if (pending_.empty()) return {};
  usable();
  std::vector<Parameters> calls;
  calls.swap(pending_);
  if (PQenterPipelineMode(connection_) != 1) fail("cannot use the archive");
  try {
    for (Parameters& call : calls) {
      if (PQsendQueryPrepared(connection_, "add", call.count(), call.values(), call.lengths(),
                              call.formats(), 1) != 1)
        fail("cannot use the archive");
    }
    if (PQpipelineSync(connection_) != 1) fail("cannot use the archive");
    std::string error;
    const AddCounts counts = readPipeline(error);
    PQexitPipelineMode(connection_);
    if (!error.empty()) throw ArchiveError{"cannot use the archive: " + error};
    return counts;
  } catch (const ArchiveError& error) {
    // A pipeline broken off midway leaves the connection in a state no
    // later statement can use: it is closed, which drops the batch.
    if (connection_ != nullptr && PQpipelineStatus(connection_) != PQ_PIPELINE_OFF) {
      PQfinish(connection_);
      connection_ = nullptr;
      inTransaction_ = false;
      lost_ = error.message;
    }
    throw;
  }
}

// The results of a pipeline of quorvex_add calls, up to its sync; the
// first error of a call in `error`.
AddCounts PostgresArchive::readPipeline(std::string& error) {
  AddCounts counts;
  // Each call's result is followed by a null; the sync's ends the pipeline.
  // Two nulls in a row mean the connection has nothing more to give.
  bool lastWasNull = false;
  for (;;) {
    PGresult* raw = nextResult();
    if (raw == nullptr) {
      if (lastWasNull || PQstatus(connection_) == CONNECTION_BAD) break;
      lastWasNull = true;
      continue;
    }
    lastWasNull = false;
    const Result result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status == PGRES_TUPLES_OK && result.rows() == 1) {
      const std::int32_t outcome = result.integer32(0, 0);
      if (outcome == 0) ++counts.duplicates;
      if (outcome >= 2) ++counts.newReceptions, batchChanged_ = true;
      if (outcome == 3) ++counts.newFrames;
    } else if (status != PGRES_PIPELINE_ABORTED && error.empty()) {
      error = Scrubbed(PQresultErrorMessage(raw), secrets_);
      if (error.empty()) error = Scrubbed(PQerrorMessage(connection_), secrets_);
    }
  }
  if (error.empty() && PQstatus(connection_) == CONNECTION_BAD) fail("cannot use the archive");
  return counts;
}

ArchiveSummary PostgresArchive::summary() {
  ArchiveSummary summary;
  const Result frames = execute(
      "SELECT count(*), coalesce(min(time), 0), coalesce(max(time), 0), "
      "count(*) FILTER (WHERE telemetry = 1) FROM frame");
  summary.frames = static_cast<std::uint64_t>(frames.integer(0, 0));
  summary.firstMs = frames.integer(0, 1);
  summary.lastMs = frames.integer(0, 2);
  summary.telemetryFrames = static_cast<std::uint64_t>(frames.integer(0, 3));
  // Names in byte order, as the SQLite archive sorts them (bytea compares
  // bytes).
  const Result stations = execute(
      "SELECT s.name, count(r.frame) FROM station s LEFT JOIN reception r ON r.station = s.id "
      "GROUP BY s.id, s.name ORDER BY s.name");
  for (int row = 0; row < stations.rows(); ++row) {
    summary.stations.push_back({std::string(stations.bytes(row, 0)),
                                static_cast<std::uint64_t>(stations.integer(row, 1))});
    summary.receptions += summary.stations.back().receptions;
  }
  return summary;
}

void PostgresArchive::forEachTelemetryFrame(
    const TimeRange& range, const std::function<bool(const ArchivedFrame&)>& onFrame,
    Stations withStations) {
  std::unordered_map<std::int64_t, std::string> names;
  {
    const Result stations = execute("SELECT id, name FROM station");
    for (int row = 0; row < stations.rows(); ++row)
      names.emplace(stations.integer(row, 0), std::string(stations.bytes(row, 1)));
  }
  // A cursor read in chunks, so that memory stays bounded for any range.
  const bool ownTransaction = !inTransaction_;
  if (ownTransaction) execute("BEGIN");
  try {
    // Without stations, one row a frame and no look-up of its receptions;
    // the station column stays to keep the rows' shape.
    execute(withStations == Stations::Read
                ? "DECLARE telemetry_frames NO SCROLL CURSOR FOR "
                  "SELECT f.id, f.time, f.bytes, r.station FROM frame f "
                  "JOIN reception r ON r.frame = f.id "
                  "WHERE f.telemetry = 1 AND f.time BETWEEN $1 AND $2 "
                  "ORDER BY f.time, f.id, r.time, r.station"
                : "DECLARE telemetry_frames NO SCROLL CURSOR FOR "
                  "SELECT f.id, f.time, f.bytes, 0::BIGINT FROM frame f "
                  "WHERE f.telemetry = 1 AND f.time BETWEEN $1 AND $2 "
                  "ORDER BY f.time, f.id",
            Parameters().integer(range.fromMs).integer(range.toMs));
    std::string bytes;
    ArchivedFrame frame;
    std::int64_t current = 0;
    bool any = false;
    bool stopped = false;
    while (!stopped) {
      const Result rows = execute("FETCH 10000 FROM telemetry_frames");
      if (rows.rows() == 0) break;
      for (int row = 0; row < rows.rows(); ++row) {
        const std::int64_t id = rows.integer(row, 0);
        if (!any || id != current) {
          if (any && !onFrame(frame)) {
            stopped = true;
            break;
          }
          any = true;
          current = id;
          bytes.assign(rows.bytes(row, 2));
          frame.frame = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
          frame.timeMs = rows.integer(row, 1);
          frame.stations.clear();
        }
        if (withStations == Stations::Skip) continue;
        const auto name = names.find(rows.integer(row, 3));
        frame.stations.push_back(name != names.end() ? std::string_view(name->second)
                                                     : std::string_view());
      }
    }
    if (any && !stopped) onFrame(frame);
    execute("CLOSE telemetry_frames");
    if (ownTransaction) execute("COMMIT");
  } catch (...) {
    if (ownTransaction) rollbackQuietly();
    throw;
  }
}

void PostgresArchive::listen() {
  executeScript("LISTEN quorvex_archive", "cannot watch the archive");
}

std::optional<std::int64_t> PostgresArchive::awaitNotification(Clock::time_point deadline) {
  usable();
  std::optional<std::int64_t> earliest;
  for (;;) {
    if (PQconsumeInput(connection_) == 0)
      giveUp("lost the archive's server: " + Scrubbed(PQerrorMessage(connection_), secrets_));
    while (PGnotify* notification = PQnotifies(connection_)) {
      char* end = nullptr;
      errno = 0;
      const long long time = std::strtoll(notification->extra, &end, 10);
      const bool named = end != notification->extra && *end == '\0' && errno == 0;
      earliest = std::min(earliest.value_or(INT64_MAX), named ? std::int64_t{time} : INT64_MIN);
      PQfreemem(notification);
    }
    if (earliest) return earliest;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entries[2] = {{PQsocket(connection_), POLLIN, 0}, {cancelFd_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR)
      giveUp(std::string("cannot wait for the archive's server: ") + std::strerror(errno));
    if (ready > 0 && entries[1].revents != 0)
      giveUp("stopped while waiting for the archive's server");
  }
}

bool PostgresArchive::hasSyncPoints() {
  const Result table = execute("SELECT to_regclass('sync_points') IS NOT NULL");
  return *PQgetvalue(table.get(), 0, 0) != 0;
}

std::optional<std::string> PostgresArchive::syncPoint(std::string_view key) {
  if (!hasSyncPoints()) return std::nullopt;
  const Result value =
      execute("SELECT value FROM sync_points WHERE key = $1", Parameters().bytes(key));
  if (value.rows() != 1) return std::nullopt;
  return std::string(value.bytes(0, 0));
}

void PostgresArchive::setSyncPoint(std::string_view key, std::string_view value) {
  begin();
  execute(
      "INSERT INTO sync_points(key, value) VALUES($1, $2) "
      "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
      Parameters().bytes(key).bytes(value));
}

// The watch: a connection of its own listening to the archive's
// notifications; a lost server is connected again after a back-off, and
// told as a change of unknown time once it is back, as commits may have
// passed unheard in between.
class PostgresWatch : public ArchiveWatch {
 public:
  explicit PostgresWatch(const std::string& uri)
      : uri_(uri),
        backOff_(std::chrono::seconds(kWatchFirstRetrySeconds),
                 std::chrono::seconds(kWatchLongestRetrySeconds)) {
    connect();
  }

  std::optional<ArchiveStore::Change> wait(std::chrono::milliseconds most) override {
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
      if (stop_.stopped()) return std::nullopt;
      if (store_ == nullptr) {
        {
          std::unique_lock lock(mutex_);
          stopChanged_.wait_until(lock, std::min(deadline, backOff_.nextAttempt()),
                                  [this] { return stop_.stopped(); });
        }
        if (stop_.stopped() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        try {
          connect();
          return ArchiveStore::Change{INT64_MIN};
        } catch (const ArchiveError&) {
          store_.reset();
          backOff_.failed();
          continue;
        }
      }
      try {
        const std::optional<std::int64_t> earliest = store_->awaitNotification(deadline);
        if (!earliest) return std::nullopt;
        return ArchiveStore::Change{*earliest};
      } catch (const ArchiveError&) {
        store_.reset();
        backOff_.failed();
      }
    }
  }

  void stop() override {
    {
      const std::lock_guard lock(mutex_);
      stop_.stop();
    }
    stopChanged_.notify_all();
  }

 private:
  void connect() {
    auto store = std::make_unique<PostgresArchive>(uri_, OpenMode::ReadOnly, &stop_);
    store->listen();
    store_ = std::move(store);
    backOff_.succeeded();
  }

  std::string uri_;
  ArchiveStop stop_;
  std::mutex mutex_;
  std::condition_variable stopChanged_;
  RetryBackOff backOff_;
  std::unique_ptr<PostgresArchive> store_;  // last: let go while the stop stands
};

}  // namespace

std::unique_ptr<ArchiveWatch> WatchPostgresArchive(const std::string& uri) {
  return std::make_unique<PostgresWatch>(uri);
}

std::unique_ptr<ArchiveStore> OpenPostgresArchive(const std::string& uri, OpenMode mode,
                                                  ArchiveStop* stop) {
  return std::make_unique<PostgresArchive>(uri, mode, stop);
}

}  // namespace quorvex::archive
