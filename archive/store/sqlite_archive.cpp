#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "archive/store/frame_identity.h"
#include "base/percent_escapes.h"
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

// How far each sync from an outside source has come (ArchiveStore::
// syncPoint). Made when an archive is opened for writing, so that archives
// of version 1 made before syncs gain it; a reader finds none in them.
constexpr const char* kSyncPointsSchema = R"sql(
CREATE TABLE IF NOT EXISTS sync_points(
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL) WITHOUT ROWID;
)sql";

// A prepared statement, finalized on every way out.
// What a statement broken off by the store's cancel() says.
constexpr char kStopped[] = "stopped while reading the archive";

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
  // Steps a statement that returns no row and makes it ready again; the
  // result code, for a caller that tells failures apart.
  int run() {
    const int code = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    return code;
  }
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

bool IsCorruption(int code) {
  return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
}

// The library's message for the last failure on `db`; a damaged file of an
// archive (one that was opened as one) is said to be corrupt.
std::string ErrorText(sqlite3* db) {
  const std::string message = sqlite3_errmsg(db);
  return IsCorruption(sqlite3_extended_errcode(db)) ? "corrupt archive: " + message : message;
}

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
  throw ArchiveError{std::string(what) + ": " + ErrorText(db)};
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
  const std::string message = ErrorText(db_);
  // Ready again: a statement left halted would hold up a later ROLLBACK.
  sqlite3_reset(statement_);
  if ((code & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
  throw ArchiveError{"cannot use the archive: " + message};
}

void Execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (const int code = sqlite3_exec(db, sql, nullptr, nullptr, &error); code != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    if ((code & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
    throw ArchiveError{"cannot use the archive: " + (IsCorruption(sqlite3_extended_errcode(db))
                                                         ? "corrupt archive: " + message
                                                         : message)};
  }
}

std::int64_t PragmaValue(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  return statement.step() ? statement.integer(0) : 0;
}

// What the file at an archive's path is before the database library opens it.
struct ArchiveFile {
  bool exists = false;
  // Its first page names it an SQLite database of this program ("QVXA" as
  // its application id): a file that the library then cannot read is a
  // damaged archive, not some other file.
  bool archiveHeader = false;
};

// Opens `path` without waiting on a FIFO and says what it is, so that the
// database library never opens a device or a pipe.
// Reads the first `size` bytes of the file at `path` through the library's
// own file layer. A process's locks on a file go with the close of any of
// its descriptors of that file; the library's layer holds such a close back
// while its connections hold locks, where a plain close() would drop the
// locks of every connection this process has to the archive, and another
// process could then remove the -wal and -shm they read through. False
// when the file could not be read whole.
bool ReadThroughLibrary(const std::string& path, unsigned char* bytes, int size) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return false;
  auto storage = std::make_unique<std::max_align_t[]>(
      (static_cast<std::size_t>(vfs->szOsFile) + sizeof(std::max_align_t) - 1) /
      sizeof(std::max_align_t));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.get());
  file->pMethods = nullptr;
  int flags = 0;
  const int opened =
      vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
  const bool read = opened == SQLITE_OK && file->pMethods->xRead(file, bytes, size, 0) == SQLITE_OK;
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  return read;
}

ArchiveFile CheckArchivePath(const std::string& path, OpenMode mode) {
  // The kind of file is asked without opening it, so that a FIFO blocks
  // nothing and no descriptor of an archive this process reads is closed.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && mode == OpenMode::ReadWriteCreate) {
      struct stat link {};
      // A link to nothing would have the library create its target.
      if (::lstat(path.c_str(), &link) == 0) throw ArchiveError{std::strerror(ENOENT)};
      return {};
    }
    throw ArchiveError{std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) throw ArchiveError{std::strerror(EISDIR)};
  if (!S_ISREG(info.st_mode)) throw ArchiveError{kNotAnArchiveFileError};
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    throw ArchiveError{std::strerror(errno)};
  // The database header: its text at 0, the application id at 68 (big-endian).
  unsigned char header[72] = {};
  ArchiveFile file;
  file.exists = true;
  file.archiveHeader = ReadThroughLibrary(path, header, sizeof header) &&
                       std::memcmp(header, "SQLite format 3", 16) == 0 &&
                       (std::int32_t{header[68]} << 24 | header[69] << 16 | header[70] << 8 |
                        header[71]) == kApplicationId;
  return file;
}

// A URI for the library that opens `path` as a file that nobody changes
// (immutable): no lock, no -shm. Every byte of the path but the unreserved
// ones is percent-encoded, the slashes too, so that nothing in it reads as
// a URI's authority, query or fragment.
std::string ImmutableUri(const std::string& path) {
  return "file:" + PercentEncoded(path) + "?immutable=1";
}

// Whether this user may write the file at `path` and create files beside
// it (SQLite's -wal and -shm).
bool WritableHere(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// How long a connection waits for another's transaction that shows no
// progress (its write-ahead log and the file unchanged).
constexpr auto kStalledWriter = std::chrono::seconds(10);

// The sizes and times of change of an archive's files: another writer's
// progress shows in them.
struct FilesStamp {
  timespec walChanged{};
  timespec fileChanged{};
  off_t walSize = -1, fileSize = -1;
  bool operator==(const FilesStamp& other) const {
    return walSize == other.walSize && fileSize == other.fileSize &&
           walChanged.tv_sec == other.walChanged.tv_sec &&
           walChanged.tv_nsec == other.walChanged.tv_nsec &&
           fileChanged.tv_sec == other.fileChanged.tv_sec &&
           fileChanged.tv_nsec == other.fileChanged.tv_nsec;
  }
};

// The busy handler of a connection: it waits for another connection's
// transaction as long as that one makes progress, so that two writers take
// turns however long each one's batches run, and gives up on one that
// holds the archive for kStalledWriter without a change.
struct BusyWait {
  std::string file, wal;
  FilesStamp stamp;
  std::chrono::steady_clock::time_point lastChange;

  FilesStamp now() const {
    FilesStamp current;
    struct stat info {};
    if (::stat(wal.c_str(), &info) == 0) {
      current.walSize = info.st_size;
      current.walChanged = info.st_mtim;
    }
    if (::stat(file.c_str(), &info) == 0) {
      current.fileSize = info.st_size;
      current.fileChanged = info.st_mtim;
    }
    return current;
  }

  static int handle(void* context, int attempt) {
    auto& wait = *static_cast<BusyWait*>(context);
    const auto time = std::chrono::steady_clock::now();
    const FilesStamp current = wait.now();
    if (attempt == 0 || !(current == wait.stamp)) {
      wait.stamp = current;
      wait.lastChange = time;
    }
    if (time - wait.lastChange >= kStalledWriter) return 0;
    // As SQLite's own busy timeout: short waits first, then every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 + 2 * attempt : 20));
    return 1;
  }
};

// The receptions of an archive in the order of their key (frame, time,
// station), read from a frame on up the frames' ids: a reader that asks for
// the frames' receptions in the order of their ids reads them in one pass.
class ReceptionCursor {
 public:
  explicit ReceptionCursor(sqlite3* db)
      : rows_(db, "SELECT frame, station FROM reception WHERE frame >= ?1 "
                  "ORDER BY frame, time, station") {}

  // Stands at the first reception of frame `id`, or past the frame's
  // receptions when it has none.
  void moveTo(std::int64_t id) {
    if (standing_ && frame_ == id) return;
    // How many ids ahead of the cursor the frame lies.
    const std::int64_t ahead = id - frame_;
    if (standing_ && ahead > 0 && ahead <= kMostFramesBetween) {
      // A few frames ahead (of other kinds, or out of the range): their
      // receptions are stepped over, a few at most.
      for (int step = 0; standing_ && id > frame_ && step < kMostSteps; ++step) next();
      if (standing_ && id <= frame_) return;
    }
    // Behind it (or too far ahead, or past the end): a search.
    rows_.reset();
    rows_.bind(1, id);
    next();
  }
  void next() {
    standing_ = rows_.step();
    if (!standing_) return;
    frame_ = rows_.integer(0);
    station_ = rows_.integer(1);
  }
  // The frame of the reception it stands at; 0 (no frame's id) past the end.
  std::int64_t frame() const { return standing_ ? frame_ : 0; }
  std::int64_t station() const { return station_; }

 private:
  static constexpr std::int64_t kMostFramesBetween = 4;
  static constexpr int kMostSteps = 16;
  Statement rows_;
  bool standing_ = false;
  std::int64_t frame_ = 0, station_ = 0;
};

class SqliteArchive : public ArchiveStore {
 public:
  SqliteArchive(const std::string& path, OpenMode mode, ArchiveStop* stop);
  ~SqliteArchive() override { close(); }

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
  std::optional<Change> changeSince(ChangeMark& mark) override;
  std::optional<std::string> syncPoint(std::string_view key) override;
  void setSyncPoint(std::string_view key, std::string_view value) override;

 private:
  void open(const std::string& name, int flags);
  void openForReading(const std::string& path);
  void openForWriting(const std::string& path);
  struct SchemaState {
    std::int64_t applicationId = 0, version = 0, tables = 0;
    bool isNew() const { return tables == 0 && applicationId == 0; }
  };
  SchemaState schemaState();
  void checkSchema(const SchemaState& state, bool exists);
  void enterWal();
  void prepareWriting();
  void begin();
  void noteSpan();
  void forgetNames();
  void close() noexcept;
  struct NameIds;
  std::int64_t idOf(NameIds& cache, Statement& insert,
                    Statement& select, std::string_view name);

  sqlite3* db_ = nullptr;
  std::string sqliteName_;
  ArchiveFile file_;
  BusyWait busy_;
  // A reader where this user may write beside the archive has its -wal and
  // -shm removed at its close when it is the last connection and nobody
  // wrote in the -wal, as the library does for the last writer (close()).
  bool tidyOnClose_ = false;
  bool inTransaction_ = false;
  // cancel() breaks off the statement under way (sqlite3_interrupt, which
  // another thread may call while the connection is open) and every later
  // one at its first steps (the progress handler); the stop's hook lives
  // while the connection is open.
  ArchiveStop* stop_ = nullptr;
  std::atomic<bool> cancelled_ = false;
  std::optional<ArchiveStop::Hook> stopHook_;
  Statement findFrame_, insertFrame_, moveFrame_, insertReception_;
  Statement insertStation_, selectStation_, insertSource_, selectSource_;
  Statement begin_, commit_, rollback_, dataVersion_, firstTime_, lastTime_;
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
  // when the batch began: a frame whose window lies outside that span and
  // whose hash this connection has not added (or moved) cannot be in the
  // archive, and needs no look-up. The hashes added are kept in a Bloom
  // filter of fixed size, so memory stays bounded for an import of any
  // size; a false positive only costs a look-up. The span is read again
  // at the start of a batch after another connection wrote (PRAGMA
  // data_version), once the batch holds the archive's write lock (BEGIN
  // IMMEDIATE): no other writer adds frames until the batch ends, so two
  // processes writing one archive at once keep each frame once.
  bool spanKnown_ = false;
  std::int64_t seenDataVersion_ = 0;
  bool archiveEmpty_ = true;
  std::int64_t archiveFirst_ = 0, archiveLast_ = 0;
  std::vector<std::uint64_t> addedHashes_;  // the Bloom filter's bits
  static constexpr std::size_t kBloomBits = std::size_t{1} << 27;  // 16 MiB
  bool mayHold(std::int64_t hash, std::int64_t from, std::int64_t to) const;
  void noteAdded(std::int64_t hash);
};

bool SqliteArchive::mayHold(std::int64_t hash, std::int64_t from, std::int64_t to) const {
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

// The span of the frames' times, two searches of the time index.
void SqliteArchive::noteSpan() {
  if (addedHashes_.empty()) addedHashes_.assign(kBloomBits / 64, 0);
  archiveEmpty_ = !firstTime_.step() || firstTime_.isNull(0);
  if (!archiveEmpty_) {
    archiveFirst_ = firstTime_.integer(0);
    lastTime_.step();
    archiveLast_ = lastTime_.integer(0);
    lastTime_.reset();
  }
  firstTime_.reset();
  spanKnown_ = true;
}

SqliteArchive::SqliteArchive(const std::string& path, OpenMode mode, ArchiveStop* stop)
    : stop_(stop) {
  if (const std::string problem = ArchiveNameProblem(path); !problem.empty())
    throw ArchiveError{problem};
  file_ = CheckArchivePath(path, mode);
  busy_.file = path;
  busy_.wal = path + "-wal";
  try {
    if (mode == OpenMode::ReadOnly)
      openForReading(path);
    else
      openForWriting(path);
  } catch (...) {
    close();
    throw;
  }
}

// `name` is never one the library reads as a URI unless `flags` say so:
// ArchiveNameProblem refused every name beginning "file:", which this build
// of the library reads as one whatever the flags.
void SqliteArchive::open(const std::string& name, int flags) {
  sqliteName_ = name;
  if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ArchiveError{message};
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &BusyWait::handle, &busy_);
  sqlite3_progress_handler(
      db_, 1000,
      [](void* cancelled) { return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0; },
      &cancelled_);
  stopHook_.emplace(stop_, [this] { SqliteArchive::cancel(); });
}

void SqliteArchive::openForReading(const std::string& path) {
  // A reader opens the archive read-only. Where this user may write beside
  // it, the library makes the -wal and -shm it reads through, and they are
  // removed again at the close of the last connection that uses them (the
  // reader that opened second may close last).
  // Elsewhere (read-only storage, another user's folder) it cannot make
  // them, and must not: a -wal of this user's would shut its owner's writer
  // out. There an archive at rest (no write-ahead log to read) is read as
  // a file nobody changes; one being written is read through its writer's
  // -wal and -shm.
  struct stat wal {};
  const bool walExists = ::stat(busy_.wal.c_str(), &wal) == 0;
  const bool writable = WritableHere(path);
  if (writable || (walExists && wal.st_size > 0)) {
    open(path, SQLITE_OPEN_READONLY);
    tidyOnClose_ = writable;
  } else {
    open(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  }
  checkSchema(schemaState(), file_.exists);
  // A reader takes the pages straight from the file's mapping instead of
  // copying each one out of the kernel; SQLite maps as much as it allows.
  Execute(db_, "PRAGMA mmap_size=4294967296");
}

void SqliteArchive::openForWriting(const std::string& path) {
  open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  SchemaState state = schemaState();
  if (state.isNew()) {
    // A new archive: pages of 16 KiB, which measured faster to fill than
    // 4 KiB; then WAL, so that even its creation is crash-safe. Whether it
    // is new is asked again under the write lock, so that of two processes
    // creating it at once one creates it and the other finds it made.
    Execute(db_, "PRAGMA page_size=16384");
    enterWal();
    Execute(db_, "BEGIN IMMEDIATE");
    state = schemaState();
    if (state.isNew()) {
      Execute(db_, kSchemaV1);
      Execute(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
      Execute(db_, ("PRAGMA user_version=" + std::to_string(kArchiveSchemaVersion)).c_str());
      state = {kApplicationId, kArchiveSchemaVersion, 1};
    }
    Execute(db_, "COMMIT");
  }
  checkSchema(state, file_.exists);
  prepareWriting();
  if (PragmaValue(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'sync_points'") == 0)
    Execute(db_, kSyncPointsSchema);
}

void SqliteArchive::close() noexcept {
  if (db_ == nullptr) return;
  stopHook_.reset();
  if (inTransaction_ && sqlite3_get_autocommit(db_) == 0)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  findFrame_ = {}, insertFrame_ = {}, moveFrame_ = {}, insertReception_ = {};
  insertStation_ = {}, selectStation_ = {}, insertSource_ = {}, selectSource_ = {};
  begin_ = {}, commit_ = {}, rollback_ = {}, dataVersion_ = {}, firstTime_ = {}, lastTime_ = {};
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (!tidyOnClose_) return;
  // A reader cannot remove the -wal and -shm: the library leaves that to
  // the last connection that may write. One that reads and closes at once
  // does it where no other connection (here or in another process) still
  // uses them. It writes nothing, as the log it checkpoints is empty: a -wal
  // a writer wrote in (one still at work, or one that ended without closing)
  // is left as it is.
  struct stat wal {};
  if (::stat(busy_.wal.c_str(), &wal) != 0 || wal.st_size != 0) return;
  sqlite3* tidy = nullptr;
  if (sqlite3_open_v2(sqliteName_.c_str(), &tidy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) == SQLITE_OK)
    sqlite3_exec(tidy, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  sqlite3_close(tidy);
}

// What the file holds, in one statement and so of one moment.
SqliteArchive::SchemaState SqliteArchive::schemaState() {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db_,
                                "SELECT (SELECT application_id FROM pragma_application_id), "
                                "(SELECT user_version FROM pragma_user_version), "
                                "(SELECT count(*) FROM sqlite_schema)",
                                -1, &statement, nullptr);
  SchemaState state;
  if (code == SQLITE_OK) {
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      code = SQLITE_OK;
      state = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
               sqlite3_column_int64(statement, 2)};
    } else {
      code = sqlite3_extended_errcode(db_);
    }
  }
  const std::string message = sqlite3_errmsg(db_);
  sqlite3_finalize(statement);
  if (code == SQLITE_OK) return state;
  if ((code & 0xff) == SQLITE_INTERRUPT) throw ArchiveError{kStopped};
  if (!IsCorruption(code)) throw ArchiveError{message};
  // A damaged archive is told from a file of another kind by its header.
  throw ArchiveError{file_.archiveHeader ? "corrupt archive: " + message
                                         : "not an archive (" + message + ")"};
}

void SqliteArchive::checkSchema(const SchemaState& state, bool exists) {
  if (state.isNew()) {
    throw ArchiveError{exists ? "not an archive: the file holds nothing"
                              : std::string(std::strerror(ENOENT))};
  }
  if (state.applicationId != kApplicationId) throw ArchiveError{"not an archive of this program"};
  if (state.version > kArchiveSchemaVersion) {
    throw ArchiveError{"written by a newer program (archive schema " +
                       std::to_string(state.version) + "; this program reads schemas up to " +
                       std::to_string(kArchiveSchemaVersion) + "): use a newer quorvex-cli"};
  }
  // Version 1 is the first schema; upgrades of older archives go here.
}

// The change of journal mode needs the file to itself, and the library
// answers it "busy" at once, without its busy handler, while another
// connection reads: it is tried again as the busy handler waits.
void SqliteArchive::enterWal() {
  for (int attempt = 0;; ++attempt) {
    const int code = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return;
    if ((code & 0xFF) != SQLITE_BUSY || BusyWait::handle(&busy_, attempt) == 0)
      Fail(db_, "cannot use the archive");
  }
}

void SqliteArchive::prepareWriting() {
  enterWal();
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
  dataVersion_ = Statement(db_, "PRAGMA data_version");
  firstTime_ = Statement(db_, "SELECT min(time) FROM frame");
  lastTime_ = Statement(db_, "SELECT max(time) FROM frame");
}

void SqliteArchive::begin() {
  if (inTransaction_) return;
  if (const int code = begin_.run(); code != SQLITE_DONE) Fail(db_, "cannot write the archive");
  inTransaction_ = true;
  // The batch holds the write lock and sees every commit of other
  // connections: the span is read again where one of them wrote.
  dataVersion_.step();
  const std::int64_t version = dataVersion_.integer(0);
  dataVersion_.reset();
  if (!spanKnown_ || version != seenDataVersion_) noteSpan();
  seenDataVersion_ = version;
}

void SqliteArchive::forgetNames() {
  // Names added in a dropped batch are gone with it.
  stations_.clear();
  sources_.clear();
}

void SqliteArchive::commit() {
  if (!inTransaction_) return;
  // A file deleted or moved away meanwhile would take the batch where no
  // one finds it (and a moved one leaves its write-ahead log behind).
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
      moved != 0) {
    rollback();
    ArchiveError gone{"its file was deleted or moved away while it was open"};
    gone.fileGone = true;
    throw gone;
  }
  if (commit_.run() == SQLITE_DONE) {
    inTransaction_ = false;
    return;
  }
  const std::string message = ErrorText(db_);
  // A failed commit (a full disk) may have rolled the batch back already.
  if (sqlite3_get_autocommit(db_) != 0) {
    inTransaction_ = false;
    forgetNames();
  }
  throw ArchiveError{"cannot store in the archive: " + message};
}

void SqliteArchive::cancel() {
  cancelled_ = true;
  sqlite3_interrupt(db_);
}

void SqliteArchive::rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  forgetNames();
  // The library ends a transaction itself on some failures (a full disk, an
  // I/O error): then nothing is left to roll back.
  if (sqlite3_get_autocommit(db_) != 0) return;
  if (rollback_.run() != SQLITE_DONE) Fail(db_, "cannot roll back a batch of the archive");
}

// The station and source names whose ids a connection keeps at most.
constexpr std::size_t kMostNamesKept = 4096;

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
  // A sync meets a source for every observation: the names kept stay few,
  // so that memory does not grow with the receptions stored.
  if (cache.ids.size() >= kMostNamesKept) cache.ids.clear();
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
    // It may now lie before the span noted at the batch's start.
    noteAdded(hash);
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

  // The frames come by the time index (ties by id), a batch at a time;
  // their receptions from one cursor over the reception key (frame, time,
  // station), so each frame's stations are in time order. The cursor visits
  // a batch's frames in the order of their ids: it then stands at the next
  // frame's receptions already, or a few steps before them (those of frames
  // of other kinds), wherever a run of the batch's frames was stored
  // together, and a search moves it only to the start of each run. Frames
  // imported in time order make one run a batch; frames of one time stored
  // by different stations' imports, or newest first, a few dozen.
  Statement rows(db_,
                 "SELECT f.id, f.time, f.bytes FROM frame f "
                 "WHERE f.telemetry = 1 AND f.time BETWEEN ?1 AND ?2 "
                 "ORDER BY f.time, f.id");
  rows.bind(1, range.fromMs);
  rows.bind(2, range.toMs);
  ReceptionCursor receptions(db_);
  constexpr std::size_t kBatchFrames = 4096;
  constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
  struct Pending {
    std::int64_t id = 0, timeMs = 0;
    std::size_t bytesEnd = 0;     // the end of its bytes in `bytes`
    std::size_t stationsEnd = 0;  // the end of its names in `stationNames`
  };
  std::vector<Pending> batch;
  std::vector<std::uint8_t> bytes;
  // The batch's frames in the order of their ids: each id and its place.
  std::vector<std::pair<std::int64_t, std::uint32_t>> byId;
  std::vector<std::string_view> stationNames;
  std::vector<std::size_t> stationsBegin;
  batch.reserve(kBatchFrames);
  // Station ids are 1 on; a run of one station's receptions looks its name up once.
  std::int64_t lastStation = 0;
  std::string_view lastName;
  ArchivedFrame frame;
  bool more = true;
  while (more) {
    batch.clear();
    bytes.clear();
    while (batch.size() < kBatchFrames && bytes.size() < kBatchBytes && (more = rows.step())) {
      const std::span<const std::uint8_t> blob = rows.blob(2);
      bytes.insert(bytes.end(), blob.begin(), blob.end());
      batch.push_back({rows.integer(0), rows.integer(1), bytes.size(), 0});
    }
    byId.resize(batch.size());
    for (std::uint32_t i = 0; i < byId.size(); ++i) byId[i] = {batch[i].id, i};
    if (!std::is_sorted(byId.begin(), byId.end())) std::sort(byId.begin(), byId.end());
    // Each frame's names lie together in `stationNames`, in the ids' order.
    stationNames.clear();
    stationsBegin.resize(batch.size());
    for (const auto& [id, i] : byId) {
      stationsBegin[i] = stationNames.size();
      for (receptions.moveTo(id); receptions.frame() == id; receptions.next()) {
        const std::int64_t station = receptions.station();
        if (station != lastStation) {
          const auto name = names.find(station);
          lastName = name != names.end() ? std::string_view(name->second) : std::string_view();
          lastStation = station;
        }
        stationNames.push_back(lastName);
      }
      batch[i].stationsEnd = stationNames.size();
    }
    std::size_t bytesBegin = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // A cancel stops the frames read ahead too.
      if (cancelled_) throw ArchiveError{kStopped};
      frame.timeMs = batch[i].timeMs;
      frame.frame = std::span<const std::uint8_t>(bytes.data() + bytesBegin,
                                                  batch[i].bytesEnd - bytesBegin);
      bytesBegin = batch[i].bytesEnd;
      frame.stations.assign(stationNames.begin() + static_cast<std::ptrdiff_t>(stationsBegin[i]),
                            stationNames.begin() + static_cast<std::ptrdiff_t>(batch[i].stationsEnd));
      if (!onFrame(frame)) return;
    }
  }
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

std::optional<ArchiveStore::Change> SqliteArchive::changeSince(ChangeMark& mark) {
  // The connection's data version moves with every commit of another
  // connection, WAL commits included (the file header's change counter
  // does not); frames are never deleted, so those added since carry ids
  // above the mark's.
  const std::int64_t version = PragmaValue(db_, "PRAGMA data_version");
  if (version == mark.dataVersion) return std::nullopt;
  const bool first = mark.dataVersion < 0;
  mark.dataVersion = version;
  if (first) {
    mark.lastFrameId = PragmaValue(db_, "SELECT coalesce(max(id), 0) FROM frame");
    return std::nullopt;
  }
  Statement added(db_,
                  "SELECT coalesce(max(id), ?1), min(time) FILTER (WHERE telemetry = 1) "
                  "FROM frame WHERE id > ?1");
  added.bind(1, mark.lastFrameId);
  if (!added.step()) return std::nullopt;
  const std::int64_t lastId = added.integer(0);
  Change change;
  if (!added.isNull(1)) change.earliestAddedMs = added.integer(1);
  mark.lastFrameId = lastId;
  return change;
}

std::optional<std::string> SqliteArchive::syncPoint(std::string_view key) {
  if (PragmaValue(db_, "SELECT count(*) FROM sqlite_schema WHERE name = 'sync_points'") == 0)
    return std::nullopt;
  Statement select(db_, "SELECT value FROM sync_points WHERE key = ?1");
  select.bind(1, key);
  if (!select.step()) return std::nullopt;
  return std::string(select.text(0));
}

void SqliteArchive::setSyncPoint(std::string_view key, std::string_view value) {
  begin();
  Statement upsert(db_,
                   "INSERT INTO sync_points(key, value) VALUES(?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  upsert.bind(1, key);
  upsert.bind(2, value);
  upsert.step();
}

}  // namespace

std::unique_ptr<ArchiveStore> OpenSqliteArchive(const std::string& path, OpenMode mode,
                                                ArchiveStop* stop) {
  return std::make_unique<SqliteArchive>(path, mode, stop);
}

}  // namespace quorvex::archive
