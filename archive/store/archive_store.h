#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::archive {

// One reception of a frame: its AX.25 bytes (without the KISS command
// byte), who heard it, when, and where in which file it was found.
struct Reception {
  std::span<const std::uint8_t> frame;
  std::string_view station;
  std::int64_t timeMs = 0;  // milliseconds since 1970-01-01 00:00 UTC
  std::string_view sourceFile;
  std::uint64_t offset = 0;  // byte offset (or line number) in the source file
};

// What adding receptions did to the archive.
struct AddCounts {
  std::uint64_t newFrames = 0;      // bytes not heard within the window before
  std::uint64_t newReceptions = 0;  // new receptions, of new frames or of known ones
  std::uint64_t duplicates = 0;     // receptions the archive already held
  void add(const AddCounts& other) {
    newFrames += other.newFrames;
    newReceptions += other.newReceptions;
    duplicates += other.duplicates;
  }
};

struct StationCount {
  std::string name;
  std::uint64_t receptions = 0;
};

struct ArchiveSummary {
  std::uint64_t frames = 0;
  std::uint64_t telemetryFrames = 0;
  std::uint64_t receptions = 0;
  std::vector<StationCount> stations;  // by name
  std::int64_t firstMs = 0;            // of the frames; both 0 when there are none
  std::int64_t lastMs = 0;
};

// A telemetry frame as the archive hands it out: its AX.25 bytes, its time
// (the earliest reception) and the stations that heard it, in order of
// reception.
struct ArchivedFrame {
  std::span<const std::uint8_t> frame;
  std::int64_t timeMs = 0;
  std::vector<std::string_view> stations;
};

// Times of a query, both included.
struct TimeRange {
  std::int64_t fromMs = INT64_MIN;
  std::int64_t toMs = INT64_MAX;
};

struct ArchiveError {
  std::string message;
  // The archive's file was deleted or moved away while it was open: what is
  // stored through this connection reaches no archive at that name.
  bool fileGone = false;
};

// The mission archive behind one small interface, so that another database
// can hold the same schema. Errors are thrown as ArchiveError.
class ArchiveStore {
 public:
  virtual ~ArchiveStore() = default;

  // Adds one reception, inside the open batch (a transaction); receptions of
  // the same bytes within `windowMs` of a frame's time are that frame.
  virtual AddCounts add(const Reception& reception, std::int64_t windowMs) = 0;
  // The counts of receptions that `add` held back to send to the database
  // together, once they are sent; a store that adds each at once holds none.
  virtual AddCounts flush() { return {}; }
  // Ends the open batch: what was added since the last commit is kept as a
  // whole, or (on a crash before it) not at all.
  virtual void commit() = 0;
  // Drops what was added since the last commit.
  virtual void rollback() = 0;
  // Asked from another thread (a stop request) while the store stands: a
  // wait on a server, or a statement of a file's database, under way gives
  // up at once, and the call waiting throws ArchiveError ("stopped while
  // …"); the store is then of no further use but to be let go. An
  // ArchiveStop reaches a store from its opening on.
  virtual void cancel() {}

  virtual ArchiveSummary summary() = 0;
  // Calls `onFrame` for each telemetry frame in `range`, in time order;
  // returning false stops. The spans live until the next call. With
  // Stations::Skip the frames come without their stations, which spares
  // the database a look-up of each frame's receptions.
  enum class Stations { Read, Skip };
  virtual void forEachTelemetryFrame(const TimeRange& range,
                                     const std::function<bool(const ArchivedFrame&)>& onFrame,
                                     Stations stations) = 0;
  void forEachTelemetryFrame(const TimeRange& range,
                             const std::function<bool(const ArchivedFrame&)>& onFrame) {
    forEachTelemetryFrame(range, onFrame, Stations::Read);
  }

  // What a reader of `range` may plan by, found without reading the
  // frames: the earliest and latest time of the frames in it (of any
  // kind) and at most how many frames the archive holds. Nothing when the
  // range holds no frame, or from a store that cannot tell quickly, or
  // whose frames are not read by two connections at once.
  struct FrameSpan {
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    std::uint64_t mostFrames = 0;
  };
  virtual std::optional<FrameSpan> frameSpan(const TimeRange&) { return std::nullopt; }

  // For a watch of the archive (archive_watch.h): whether other connections
  // committed to the archive since `mark`, and the earliest time of the
  // telemetry frames they added; the mark moves on. The first call only
  // takes the mark. Nothing when nothing changed, or from a store that
  // cannot tell (a server's archive is watched by its notifications).
  struct ChangeMark {
    std::int64_t dataVersion = -1;
    std::int64_t lastFrameId = -1;
  };
  struct Change {
    // INT64_MAX when no frame was added (receptions of known frames change
    // the archive too), INT64_MIN when the time is not known.
    std::int64_t earliestAddedMs = INT64_MAX;
  };
  virtual std::optional<Change> changeSince(ChangeMark& mark) {
    static_cast<void>(mark);
    return std::nullopt;
  }

  // How far a sync from an outside source (the SatNOGS DB) has come, under
  // a key of the sync's own (its satellite and source): the text it set
  // last, or nothing. A store opened read-only reads it from an archive
  // that keeps none (made before syncs) as nothing.
  virtual std::optional<std::string> syncPoint(std::string_view key) {
    static_cast<void>(key);
    return std::nullopt;
  }
  // Sets the point of `key` in the open batch, so that it is kept with the
  // receptions added in that batch, or not at all.
  virtual void setSyncPoint(std::string_view key, std::string_view value) {
    static_cast<void>(key), static_cast<void>(value);
    throw ArchiveError{"this archive keeps no sync point"};
  }
};

// A stop of the work on archives, asked from another thread than the one
// that opens and reads them (a window's Cancel, its closing, another load):
// every store opened with it is reached from the start of its opening, a
// connection to a server under way included, to its end, and is cancelled
// (ArchiveStore::cancel) at the stop; a store opened after the stop gives
// up at its first wait. The stores hold it by pointer, so it outlives them:
// the thread that opens them shares it with the one that stops.
class ArchiveStop {
 public:
  ArchiveStop() = default;
  ArchiveStop(const ArchiveStop&) = delete;
  ArchiveStop& operator=(const ArchiveStop&) = delete;

  // Any thread: cancels the stores in hand, and each opened from now on.
  void stop();
  bool stopped() const;

  // A store's place in the stop while it lives: `cancel` is called, on the
  // stopping thread, at the stop. A store makes it once what `cancel`
  // touches stands and lets it go before that goes. Nothing without a stop.
  class Hook {
   public:
    Hook(ArchiveStop* stop, std::function<void()> cancel);
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

   private:
    ArchiveStop* stop_;
    std::function<void()> cancel_;
  };

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<const std::function<void()>*> stores_;
};

enum class OpenMode { ReadOnly, ReadWriteCreate };

// The schema version this program writes, and the newest it reads.
inline constexpr int kArchiveSchemaVersion = 1;

// Opens (or, for ReadWriteCreate, creates) the SQLite archive at `path`.
// Throws ArchiveError with a message fit for the operator: not a regular
// file, not an archive, a corrupt archive, written by a newer program, a
// name ArchiveNameProblem (archive_by_name.h) refuses. ReadOnly writes nothing beside the file
// that outlives the store, and reads where the folder cannot be written.
// With `stop`, the store is cancelled at its stop (ArchiveStop).
std::unique_ptr<ArchiveStore> OpenSqliteArchive(const std::string& path, OpenMode mode,
                                                ArchiveStop* stop = nullptr);

// Why a device, socket or pipe is not opened as a log or archive.
inline constexpr char kNotAnArchiveFileError[] =
    "not a log file or archive but a device, socket or pipe";

}  // namespace quorvex::archive
