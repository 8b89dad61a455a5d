#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "archive/archive_store.h"
#include "archive/frame_identity.h"
#include "base/posix_io.h"

namespace quorvex::archive {
namespace {

// "QVXA" at offset 68 of the file: an SQLite database that is not one of
// our archives is refused instead of having tables added to it.
constexpr std::int32_t kApplicationId = 0x51565841;

// The schema of version 1; docs/archive.md describes it.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE station(
  id   INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE);
CREATE TABLE source(
  id   INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE);
CREATE TABLE frame(
  id        INTEGER PRIMARY KEY,
  hash      INTEGER NOT NULL,
  time      INTEGER NOT NULL,
  telemetry INTEGER NOT NULL,
  bytes     BLOB NOT NULL);
CREATE INDEX frame_by_time ON frame(time);
CREATE INDEX frame_lookup ON frame(time, hash);
CREATE TABLE reception(
  frame   INTEGER NOT NULL REFERENCES frame(id),
  time    INTEGER NOT NULL,
  station INTEGER NOT NULL REFERENCES station(id),
  source  INTEGER NOT NULL REFERENCES source(id),
  offset  INTEGER NOT NULL,
  PRIMARY KEY(frame, time, station)) WITHOUT ROWID;
)sql";

// A prepared statement, finalized on every way out.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept {
    std::swap(db_, other.db_);
    std::swap(statement_, other.statement_);
    return *this;
  }

  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_STATIC));
  }
  void bind(int index, std::span<const std::uint8_t> bytes) {
    check(sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_STATIC));
  }
  // True while there is a row.
  bool step();
  void reset() {
    // Every parameter is bound again before the next step.
    sqlite3_reset(statement_);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string_view text(int column) const {
    const auto* p = sqlite3_column_text(statement_, column);
    return {reinterpret_cast<const char*>(p),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
  }
  std::span<const std::uint8_t> blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
  }

 private:
  void check(int code) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// What a statement broken off by the store's cancel() says.
constexpr char kStopped[] = "stopped while reading the archive";

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
  throw ArchiveError{std::string(what) + ": " + sqlite3_errmsg(db)};
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
      SQLITE_OK)
    Fail(db, "cannot read the archive");
}

void Statement::check(int code) const {
  if (code != SQLITE_OK) Fail(db_, "cannot read the archive");
}

bool Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Fail(db_, "cannot use the archive");
}

void Execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (const int code = sqlite3_exec(db, sql, nullptr, nullptr, &error); code != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    if ((code & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
    throw ArchiveError{"cannot use the archive: " + message};
  }
}

std::int64_t PragmaValue(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  return statement.step() ? statement.integer(0) : 0;
}

// Opens `path` without waiting on a FIFO and says what it is, so that the
// database library never opens a device or a pipe. Returns whether it exists.
bool CheckArchivePath(const std::string& path, OpenMode mode) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && mode == OpenMode::ReadWriteCreate) {
      struct stat link {};
      // A link to nothing would have the library create its target.
      if (::lstat(path.c_str(), &link) == 0) throw ArchiveError{std::strerror(ENOENT)};
      return false;
    }
    throw ArchiveError{std::strerror(errno)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw ArchiveError{std::strerror(errno)};
  if (S_ISDIR(info.st_mode)) throw ArchiveError{std::strerror(EISDIR)};
  if (!S_ISREG(info.st_mode)) throw ArchiveError{kNotAnArchiveFileError};
  return true;
}

class SqliteArchive : public ArchiveStore {
 public:
  SqliteArchive(const std::string& path, OpenMode mode, ArchiveStop* stop);
  ~SqliteArchive() override;

  AddCounts add(const Reception& reception, std::int64_t windowMs) override;
  void commit() override;
  void rollback() override;
  void cancel() override;
  ArchiveSummary summary() override;
  using ArchiveStore::forEachTelemetryFrame;
  void forEachTelemetryFrame(const TimeRange& range,
                             const std::function<bool(const ArchivedFrame&)>& onFrame,
                             Stations stations) override;
  std::optional<FrameSpan> frameSpan(const TimeRange& range) override;

 private:
  void openSchema(bool exists, OpenMode mode);
  void prepareWriting();
  void begin();
  struct NameIds;
  std::int64_t idOf(NameIds& cache, Statement& insert,
                    Statement& select, std::string_view name);

  sqlite3* db_ = nullptr;
  bool inTransaction_ = false;
  // cancel() breaks off the statement under way (sqlite3_interrupt, which
  // another thread may call while the connection is open) and every later
  // one at its first steps (the progress handler); the stop's hook lives
  // while the connection is open.
  std::atomic<bool> cancelled_ = false;
  std::optional<ArchiveStop::Hook> stopHook_;
  Statement findFrame_, insertFrame_, moveFrame_, insertReception_;
  Statement insertStation_, selectStation_, insertSource_, selectSource_;
  Statement begin_, commit_, rollback_;
  // Names and their ids; mostly a reception has the names of the one before.
  struct NameIds {
    std::unordered_map<std::string, std::int64_t> ids;
    std::string last;
    std::int64_t lastId = 0;
    void clear() {
      ids.clear();
      lastId = 0;
    }
  };
  NameIds stations_, sources_;

  // Most imports add frames later (or earlier) than all the archive held
  // when the import began: a frame whose window lies outside that span
  // and whose hash this import has not added cannot be in the archive, and
  // needs no look-up. The hashes added are kept in a Bloom filter of fixed
  // size, so memory stays bounded for an import of any size; a false
  // positive only costs a look-up. Imports running at the same time into
  // one archive are not told apart by this; one runs at a time.
  bool spanKnown_ = false;
  bool archiveEmpty_ = true;
  std::int64_t archiveFirst_ = 0, archiveLast_ = 0;
  std::vector<std::uint64_t> addedHashes_;  // the Bloom filter's bits
  static constexpr std::size_t kBloomBits = std::size_t{1} << 27;  // 16 MiB
  bool mayHold(std::int64_t hash, std::int64_t from, std::int64_t to);
  void noteAdded(std::int64_t hash);
};

bool SqliteArchive::mayHold(std::int64_t hash, std::int64_t from, std::int64_t to) {
  if (!spanKnown_) {
    Statement span(db_, "SELECT min(time), max(time), count(*) > 0 FROM frame");
    if (span.step() && span.integer(2) != 0) {
      archiveEmpty_ = false;
      archiveFirst_ = span.integer(0);
      archiveLast_ = span.integer(1);
    }
    addedHashes_.assign(kBloomBits / 64, 0);
    spanKnown_ = true;
  }
  if (!archiveEmpty_ && to >= archiveFirst_ && from <= archiveLast_) return true;
  const auto bits = static_cast<std::uint64_t>(hash);
  const std::uint64_t a = bits % kBloomBits, b = (bits >> 32 ^ bits * 0x9E3779B97F4A7C15ULL) % kBloomBits;
  return (addedHashes_[a / 64] >> (a % 64) & 1) != 0 && (addedHashes_[b / 64] >> (b % 64) & 1) != 0;
}

void SqliteArchive::noteAdded(std::int64_t hash) {
  const auto bits = static_cast<std::uint64_t>(hash);
  const std::uint64_t a = bits % kBloomBits, b = (bits >> 32 ^ bits * 0x9E3779B97F4A7C15ULL) % kBloomBits;
  addedHashes_[a / 64] |= std::uint64_t{1} << (a % 64);
  addedHashes_[b / 64] |= std::uint64_t{1} << (b % 64);
}

SqliteArchive::SqliteArchive(const std::string& path, OpenMode mode, ArchiveStop* stop) {
  const bool exists = CheckArchivePath(path, mode);
  const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw ArchiveError{message};
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
    sqlite3_progress_handler(
        db_, 1000,
        [](void* cancelled) { return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0; },
        &cancelled_);
    stopHook_.emplace(stop, [this] { SqliteArchive::cancel(); });
    openSchema(exists, mode);
    if (mode == OpenMode::ReadWriteCreate) prepareWriting();
    // A reader takes the pages straight from the file's mapping instead of
    // copying each one out of the kernel; SQLite maps as much as it allows.
    if (mode == OpenMode::ReadOnly) Execute(db_, "PRAGMA mmap_size=4294967296");
  } catch (...) {
    // The statements prepared so far are finalized after this; close_v2
    // closes the connection once they are.
    stopHook_.reset();
    sqlite3_close_v2(db_);
    throw;
  }
}

SqliteArchive::~SqliteArchive() {
  stopHook_.reset();
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  findFrame_ = {}, insertFrame_ = {}, moveFrame_ = {}, insertReception_ = {};
  insertStation_ = {}, selectStation_ = {}, insertSource_ = {}, selectSource_ = {};
  begin_ = {}, commit_ = {}, rollback_ = {};
  sqlite3_close_v2(db_);
}

void SqliteArchive::openSchema(bool exists, OpenMode mode) {
  std::int64_t applicationId = 0, version = 0, tables = 0;
  try {
    applicationId = PragmaValue(db_, "PRAGMA application_id");
    version = PragmaValue(db_, "PRAGMA user_version");
    tables = PragmaValue(db_, "SELECT count(*) FROM sqlite_schema");
  } catch (const ArchiveError& error) {
    if (error.message == kStopped) throw;
    throw ArchiveError{"not an archive (" + error.message + ")"};
  }
  if (tables == 0 && applicationId == 0) {
    if (mode == OpenMode::ReadOnly) {
      throw ArchiveError{exists ? "not an archive: the file holds nothing"
                                : std::string(std::strerror(ENOENT))};
    }
    // A new archive: pages of 16 KiB, which measured faster to fill than
    // 4 KiB; then WAL, so that even its creation is crash-safe.
    Execute(db_, "PRAGMA page_size=16384");
    Execute(db_, "PRAGMA journal_mode=WAL");
    Execute(db_, "BEGIN IMMEDIATE");
    Execute(db_, kSchemaV1);
    Execute(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Execute(db_, ("PRAGMA user_version=" + std::to_string(kArchiveSchemaVersion)).c_str());
    Execute(db_, "COMMIT");
    return;
  }
  if (applicationId != kApplicationId) throw ArchiveError{"not an archive of this program"};
  if (version > kArchiveSchemaVersion) {
    throw ArchiveError{"written by a newer program (archive schema " + std::to_string(version) +
                       "; this program reads schemas up to " +
                       std::to_string(kArchiveSchemaVersion) + "): use a newer quorvex-cli"};
  }
  // Version 1 is the first schema; upgrades of older archives go here.
}

void SqliteArchive::prepareWriting() {
  Execute(db_, "PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL keeps the archive consistent after a crash or power
  // cut; at most the last batches are lost, and importing again adds them.
  Execute(db_, "PRAGMA synchronous=NORMAL");
  Execute(db_, "PRAGMA cache_size=-65536");  // KiB
  Execute(db_, "PRAGMA temp_store=MEMORY");
  findFrame_ = Statement(db_,
                         "SELECT id, time, bytes FROM frame INDEXED BY frame_lookup "
                         "WHERE time BETWEEN ?2 AND ?3 AND hash = ?1");
  insertFrame_ =
      Statement(db_, "INSERT INTO frame(hash, time, telemetry, bytes) VALUES(?1, ?2, ?3, ?4)");
  moveFrame_ = Statement(db_, "UPDATE frame SET time = ?2 WHERE id = ?1 AND time > ?2");
  insertReception_ = Statement(db_,
                               "INSERT OR IGNORE INTO reception(frame, time, station, source, "
                               "offset) VALUES(?1, ?2, ?3, ?4, ?5)");
  insertStation_ = Statement(db_, "INSERT OR IGNORE INTO station(name) VALUES(?1)");
  selectStation_ = Statement(db_, "SELECT id FROM station WHERE name = ?1");
  insertSource_ = Statement(db_, "INSERT OR IGNORE INTO source(path) VALUES(?1)");
  selectSource_ = Statement(db_, "SELECT id FROM source WHERE path = ?1");
  begin_ = Statement(db_, "BEGIN IMMEDIATE");
  commit_ = Statement(db_, "COMMIT");
  rollback_ = Statement(db_, "ROLLBACK");
}

void SqliteArchive::begin() {
  if (inTransaction_) return;
  begin_.step();
  begin_.reset();
  inTransaction_ = true;
}

void SqliteArchive::commit() {
  if (!inTransaction_) return;
  commit_.step();
  commit_.reset();
  inTransaction_ = false;
}

void SqliteArchive::cancel() {
  cancelled_ = true;
  sqlite3_interrupt(db_);
}

void SqliteArchive::rollback() {
  if (!inTransaction_) return;
  rollback_.step();
  rollback_.reset();
  inTransaction_ = false;
  // Names added in the dropped batch are gone with it.
  stations_.clear();
  sources_.clear();

}

std::int64_t SqliteArchive::idOf(NameIds& cache,
                                 Statement& insert, Statement& select, std::string_view name) {
  if (cache.lastId != 0 && name == cache.last) return cache.lastId;
  cache.last.assign(name);
  if (const auto found = cache.ids.find(cache.last); found != cache.ids.end())
    return cache.lastId = found->second;
  insert.bind(1, name);
  insert.step();
  insert.reset();
  select.bind(1, name);
  if (!select.step()) Fail(db_, "cannot add a name to the archive");
  const std::int64_t id = select.integer(0);
  select.reset();
  cache.ids.emplace(cache.last, id);
  return cache.lastId = id;
}

AddCounts SqliteArchive::add(const Reception& reception, std::int64_t windowMs) {
  begin();
  AddCounts counts;
  const std::int64_t hash = FrameHash(reception.frame);
  const std::int64_t time = reception.timeMs;
  const std::int64_t from = time >= INT64_MIN + windowMs ? time - windowMs : INT64_MIN;
  const std::int64_t to = time <= INT64_MAX - windowMs ? time + windowMs : INT64_MAX;

  // The nearest frame of the same bytes within the window.
  std::int64_t frameId = 0;
  std::int64_t frameTime = 0;
  std::uint64_t nearest = UINT64_MAX;
  const bool lookUp = mayHold(hash, from, to);
  if (lookUp) {
    findFrame_.bind(1, hash);
    findFrame_.bind(2, from);
    findFrame_.bind(3, to);
  }
  while (lookUp && findFrame_.step()) {
    const std::span<const std::uint8_t> bytes = findFrame_.blob(2);
    if (bytes.size() != reception.frame.size() ||
        std::memcmp(bytes.data(), reception.frame.data(), bytes.size()) != 0)
      continue;
    const std::int64_t candidate = findFrame_.integer(1);
    const auto distance = static_cast<std::uint64_t>(candidate > time ? candidate - time
                                                                      : time - candidate);
    if (distance < nearest) {
      nearest = distance;
      frameId = findFrame_.integer(0);
      frameTime = candidate;
    }
  }
  findFrame_.reset();

  if (frameId == 0) {
    insertFrame_.bind(1, hash);
    insertFrame_.bind(2, time);
    insertFrame_.bind(3, std::int64_t{IsTelemetryAx25(reception.frame) ? 1 : 0});
    insertFrame_.bind(4, reception.frame);
    insertFrame_.step();
    insertFrame_.reset();
    frameId = sqlite3_last_insert_rowid(db_);
    frameTime = time;
    counts.newFrames = 1;
    noteAdded(hash);
  }
  insertReception_.bind(1, frameId);
  insertReception_.bind(2, time);
  insertReception_.bind(3, idOf(stations_, insertStation_, selectStation_, reception.station));
  insertReception_.bind(4, idOf(sources_, insertSource_, selectSource_, reception.sourceFile));
  insertReception_.bind(5, static_cast<std::int64_t>(reception.offset));
  insertReception_.step();
  insertReception_.reset();
  if (sqlite3_changes(db_) == 0) {
    counts.duplicates = 1;
    return counts;
  }
  counts.newReceptions = 1;
  // The frame's time is its earliest reception.
  if (time < frameTime) {
    moveFrame_.bind(1, frameId);
    moveFrame_.bind(2, time);
    moveFrame_.step();
    moveFrame_.reset();
  }
  return counts;
}

ArchiveSummary SqliteArchive::summary() {
  ArchiveSummary summary;
  Statement frames(db_, "SELECT count(*), coalesce(min(time), 0), coalesce(max(time), 0) FROM frame");
  if (frames.step()) {
    summary.frames = static_cast<std::uint64_t>(frames.integer(0));
    summary.firstMs = frames.integer(1);
    summary.lastMs = frames.integer(2);
  }
  summary.telemetryFrames = static_cast<std::uint64_t>(
      PragmaValue(db_, "SELECT count(*) FROM frame WHERE telemetry = 1"));
  Statement stations(db_,
                     "SELECT s.name, count(r.frame) FROM station s LEFT JOIN reception r ON "
                     "r.station = s.id GROUP BY s.id ORDER BY s.name");
  while (stations.step()) {
    summary.stations.push_back(
        {std::string(stations.text(0)), static_cast<std::uint64_t>(stations.integer(1))});
    summary.receptions += summary.stations.back().receptions;
  }
  return summary;
}

void SqliteArchive::forEachTelemetryFrame(
    const TimeRange& range, const std::function<bool(const ArchivedFrame&)>& onFrame,
    Stations withStations) {
  if (withStations == Stations::Skip) {
    // One row a frame, handed on while the row stands.
    Statement rows(db_,
                   "SELECT f.time, f.bytes FROM frame f "
                   "WHERE f.telemetry = 1 AND f.time BETWEEN ?1 AND ?2 "
                   "ORDER BY f.time, f.id");
    rows.bind(1, range.fromMs);
    rows.bind(2, range.toMs);
    ArchivedFrame frame;
    while (rows.step()) {
      frame.timeMs = rows.integer(0);
      frame.frame = rows.blob(1);
      if (!onFrame(frame)) return;
    }
    return;
  }
  std::unordered_map<std::int64_t, std::string> names;
  Statement stations(db_, "SELECT id, name FROM station");
  while (stations.step()) names.emplace(stations.integer(0), std::string(stations.text(1)));

  // The partial index gives the frames in time order (ties by id), the
  // reception key each frame's receptions in time order.
  Statement rows(db_,
                 "SELECT f.id, f.time, f.bytes, r.station FROM frame f "
                 "JOIN reception r ON r.frame = f.id "
                 "WHERE f.telemetry = 1 AND f.time BETWEEN ?1 AND ?2 "
                 "ORDER BY f.time, f.id, r.time, r.station");
  rows.bind(1, range.fromMs);
  rows.bind(2, range.toMs);
  std::vector<std::uint8_t> bytes;
  ArchivedFrame frame;
  std::int64_t current = 0;
  bool any = false;
  while (rows.step()) {
    const std::int64_t id = rows.integer(0);
    if (!any || id != current) {
      if (any && !onFrame(frame)) return;
      any = true;
      current = id;
      const std::span<const std::uint8_t> blob = rows.blob(2);
      bytes.assign(blob.begin(), blob.end());
      frame.frame = bytes;
      frame.timeMs = rows.integer(1);
      frame.stations.clear();
    }
    const auto name = names.find(rows.integer(3));
    frame.stations.push_back(name != names.end() ? std::string_view(name->second)
                                                 : std::string_view());
  }
  if (any) onFrame(frame);
}

std::optional<ArchiveStore::FrameSpan> SqliteArchive::frameSpan(const TimeRange& range) {
  // Each a single search of the time index or the table's key.
  Statement first(db_, "SELECT min(time) FROM frame WHERE time BETWEEN ?1 AND ?2");
  Statement last(db_, "SELECT max(time) FROM frame WHERE time BETWEEN ?1 AND ?2");
  first.bind(1, range.fromMs);
  first.bind(2, range.toMs);
  last.bind(1, range.fromMs);
  last.bind(2, range.toMs);
  if (!first.step() || first.isNull(0) || !last.step()) return std::nullopt;
  FrameSpan span;
  span.firstMs = first.integer(0);
  span.lastMs = last.integer(0);
  // Frames are never deleted: the largest id is at least their number.
  span.mostFrames = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, PragmaValue(db_, "SELECT coalesce(max(id), 0) FROM frame")));
  return span;
}

}  // namespace

std::unique_ptr<ArchiveStore> OpenSqliteArchive(const std::string& path, OpenMode mode,
                                                ArchiveStop* stop) {
  return std::make_unique<SqliteArchive>(path, mode, stop);
}

}  // namespace quorvex::archive
