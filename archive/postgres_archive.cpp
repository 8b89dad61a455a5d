#include "archive/postgres_archive.h"

#include <endian.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/frame_identity.h"
#include "archive/postgres_uri.h"

namespace quorvex::archive {
namespace {

// The types of the parameters as the server names them (pg_type's oids).
constexpr Oid kInt2 = 21, kInt8 = 20, kBytea = 17;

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

// Every form of the password a message could hold: as written in the URI,
// as libpq decodes it, and from the environment.
std::vector<std::string> Secrets(const std::string& uri) {
  std::vector<std::string> secrets = WrittenPasswords(uri);
  char* error = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr)
        secrets.emplace_back(option->val);
    PQconninfoFree(options);
  }
  PQfreemem(error);
  if (const char* environment = std::getenv("PGPASSWORD")) secrets.emplace_back(environment);
  return secrets;
}

// A message of libpq or the server with every form of the password masked
// and the line end dropped.
std::string Scrubbed(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) ReplaceAll(message, secret, "***");
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // libpq's hints follow on lines of their own, indented by a tab: one line.
  std::string line;
  for (const char c : message) {
    const char shown = c == '\n' || c == '\t' ? ' ' : c;
    if (shown != ' ' || line.empty() || line.back() != ' ') line += shown;
  }
  return line;
}

// A result, cleared on every way out.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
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
  PostgresArchive(const std::string& uri, OpenMode mode);
  ~PostgresArchive() override;

  AddCounts add(const Reception& reception, std::int64_t windowMs) override;
  AddCounts flush() override;
  void commit() override;
  void rollback() override;
  ArchiveSummary summary() override;
  using ArchiveStore::forEachTelemetryFrame;
  void forEachTelemetryFrame(const TimeRange& range,
                             const std::function<bool(const ArchivedFrame&)>& onFrame,
                             Stations stations) override;

 private:
  [[noreturn]] void fail(std::string_view what) const;
  Result execute(const char* sql, Parameters parameters = {});
  Result executePrepared(const char* name, Parameters& parameters);
  void prepare(const char* name, const char* sql, const Parameters& shape);
  void openSchema(OpenMode mode);
  void begin();
  std::int64_t idOf(std::unordered_map<std::string, std::int64_t>& cache, const char* statement,
                    Parameters name, std::string_view key);

  PGconn* connection_ = nullptr;
  std::vector<std::string> secrets_;
  bool inTransaction_ = false;
  std::unordered_map<std::string, std::int64_t> stations_, sources_;

  // Receptions go to the server in pipelines of this many calls of
  // quorvex_add, one round trip for all; the server runs them in order, in
  // the open batch, so each sees the frames the ones before it added.
  static constexpr std::size_t kPipelined = 500;
  std::vector<Parameters> pending_;
  AddCounts unreported_;  // of pipelines a commit sent
  AddCounts sendPending();
};

void PostgresArchive::fail(std::string_view what) const {
  throw ArchiveError{std::string(what) + ": " + Scrubbed(PQerrorMessage(connection_), secrets_)};
}

Result PostgresArchive::execute(const char* sql, Parameters parameters) {
  Result result(PQexecParams(connection_, sql, parameters.count(), parameters.types(),
                             parameters.values(), parameters.lengths(), parameters.formats(), 1));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("cannot use the archive");
  return result;
}

Result PostgresArchive::executePrepared(const char* name, Parameters& parameters) {
  Result result(PQexecPrepared(connection_, name, parameters.count(), parameters.values(),
                               parameters.lengths(), parameters.formats(), 1));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("cannot use the archive");
  return result;
}

void PostgresArchive::prepare(const char* name, const char* sql, const Parameters& shape) {
  Result result(PQprepare(connection_, name, sql, shape.count(), shape.types()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) fail("cannot use the archive");
}

PostgresArchive::PostgresArchive(const std::string& uri, OpenMode mode) : secrets_(Secrets(uri)) {
  // The URI is expanded by libpq; the keywords after it are this program's.
  // A server that does not answer is given up after kDefaultConnectTimeoutSeconds
  // unless PGCONNECT_TIMEOUT or the URI says otherwise: libpq takes the last
  // value of a keyword, so the URI's, expanded after it, wins, and the
  // environment's is left to libpq by giving none.
  const std::string timeout = std::to_string(kDefaultConnectTimeoutSeconds);
  const char* keywords[] = {"connect_timeout", "dbname", "client_encoding", "application_name",
                            nullptr};
  const char* values[] = {std::getenv("PGCONNECT_TIMEOUT") != nullptr ? nullptr : timeout.c_str(),
                          uri.c_str(), "UTF8", "quorvex", nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr) throw ArchiveError{"out of memory"};
  try {
    if (PQstatus(connection_) != CONNECTION_OK) fail("cannot connect to the archive's server");
    // Notices (such as those of CREATE) are not the operator's business.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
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

PostgresArchive::~PostgresArchive() {
  if (inTransaction_) PQclear(PQexec(connection_, "ROLLBACK"));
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
      // Statements of a script go through the simple protocol; it has no
      // parameters.
      Result created(PQexec(connection_, kSchemaV1));
      if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) fail("cannot create the archive");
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
    execute("COMMIT");
  } catch (...) {
    PQclear(PQexec(connection_, "ROLLBACK"));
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
  inTransaction_ = false;
  execute("COMMIT");
}

void PostgresArchive::rollback() {
  pending_.clear();
  unreported_ = {};
  if (!inTransaction_) return;
  inTransaction_ = false;
  // A connection that is gone has dropped the transaction already.
  PQclear(PQexec(connection_, "ROLLBACK"));
  // Names added in the dropped batch are gone with it.
  stations_.clear();
  sources_.clear();
}

std::int64_t PostgresArchive::idOf(std::unordered_map<std::string, std::int64_t>& cache,
                                   const char* statement, Parameters name, std::string_view key) {
  const std::string text(key);
  if (const auto found = cache.find(text); found != cache.end()) return found->second;
  const Result result = executePrepared(statement, name);
  if (result.rows() != 1) throw ArchiveError{"cannot add a name to the archive"};
  const std::int64_t id = result.integer(0, 0);
  cache.emplace(text, id);
  return id;
}

AddCounts PostgresArchive::add(const Reception& reception, std::int64_t windowMs) {
  begin();
  const std::int64_t time = reception.timeMs;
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
  AddCounts counts;
  if (pending_.empty()) return counts;
  std::vector<Parameters> calls;
  calls.swap(pending_);
  if (PQenterPipelineMode(connection_) != 1) fail("cannot use the archive");
  std::string error;
  bool sent = true;
  for (Parameters& call : calls) {
    if (PQsendQueryPrepared(connection_, "add", call.count(), call.values(), call.lengths(),
                            call.formats(), 1) != 1) {
      sent = false;
      break;
    }
  }
  if (sent) sent = PQpipelineSync(connection_) == 1;
  if (!sent) error = Scrubbed(PQerrorMessage(connection_), secrets_);
  // Each call's result is followed by a null; the sync's ends the pipeline.
  // Two nulls in a row mean the connection has nothing more to give.
  bool lastWasNull = false;
  while (sent) {
    PGresult* raw = PQgetResult(connection_);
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
      if (outcome >= 2) ++counts.newReceptions;
      if (outcome == 3) ++counts.newFrames;
    } else if (status != PGRES_PIPELINE_ABORTED && error.empty()) {
      error = Scrubbed(PQresultErrorMessage(raw), secrets_);
      if (error.empty()) error = Scrubbed(PQerrorMessage(connection_), secrets_);
    }
  }
  PQexitPipelineMode(connection_);
  if (!error.empty()) throw ArchiveError{"cannot use the archive: " + error};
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
    if (ownTransaction) PQclear(PQexec(connection_, "ROLLBACK"));
    throw;
  }
}

}  // namespace

std::unique_ptr<ArchiveStore> OpenPostgresArchive(const std::string& uri, OpenMode mode) {
  return std::make_unique<PostgresArchive>(uri, mode);
}

}  // namespace quorvex::archive
