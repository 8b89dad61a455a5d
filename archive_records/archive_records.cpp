#include "archive_records/archive_records.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/readers/time_text.h"
#include "archive/store/archive_by_name.h"
#include "base/utc_time_text.h"
#include "decoder/reception_time.h"
#include "decoder/visible_text.h"

namespace quorvex {

TelemetryBytes ArchivedTelemetry::bytesOf(const archive::ArchivedFrame& frame) {
  archive::TelemetryFrameOf(frame.frame, bytes_);
  return TelemetryBytes(bytes_, sizeof bytes_);
}

void ArchivedTelemetry::decode(const archive::ArchivedFrame& frame, TelemetryRecord& record) {
  decode(bytesOf(frame), frame.timeMs, record);
}

void ArchivedTelemetry::decode(TelemetryBytes bytes, std::int64_t timeMs,
                               TelemetryRecord& record) {
  DecodeTelemetryFrame(bytes, record);
  record.rxTime = ReceptionTime::At(timeMs);
}

void AddArchivedRecord(RecordSink& sink, TelemetryBytes bytes, std::int64_t timeMs,
                       ArchiveLoad& load) {
  TelemetryRecord* record = sink.AppendRecord();
  if (record == nullptr) {
    ++load.notStored;
    return;
  }
  ArchivedTelemetry::decode(bytes, timeMs, *record);
  sink.recordComplete(*record);
  ++load.records;
}

ArchiveLoad LoadArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                               RecordSink& sink,
                               const std::function<bool(std::int64_t timeMs)>& keepGoing) {
  ArchiveLoad load;
  ArchivedTelemetry telemetry;
  store.forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
    if (keepGoing && !keepGoing(frame.timeMs)) {
      load.stopped = true;
      return false;
    }
    AddArchivedRecord(sink, telemetry.bytesOf(frame), frame.timeMs, load);
    return true;
  }, archive::ArchiveStore::Stations::Skip);
  return load;
}

std::optional<std::int64_t> ArchiveQueryTime(std::string_view text, bool end) {
  const std::optional<std::int64_t> time = ParseUtcTime(text);
  if (!time) return std::nullopt;
  // "--to 12:00:00" takes in the whole second.
  return end && text.find('.') == std::string_view::npos ? *time + 999 : *time;
}

namespace {

// Reads the telemetry frames of `range` from `store` into `sink`; true when
// `keepGoing` let it read them all.
bool ReadPlotFrames(archive::ArchiveStore& store, const archive::TimeRange& range,
                    PlotColumnsSink& sink, const std::function<bool(std::int64_t)>& keepGoing) {
  ArchivedTelemetry telemetry;
  bool stopped = false;
  store.forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
    if (keepGoing && !keepGoing(frame.timeMs)) {
      stopped = true;
      return false;
    }
    sink.addFrame(frame.timeMs, telemetry.bytesOf(frame));
    return true;
  }, archive::ArchiveStore::Stations::Skip);
  return !stopped;
}

// The second half of a load, read on a thread of its own through a
// connection of its own; the caller's thread answers `keepGoing` for it.
class SecondHalf {
 public:
  SecondHalf(std::unique_ptr<archive::ArchiveStore> store, const archive::TimeRange& range,
             PlotColumnsSink& sink)
      : store_(std::move(store)),
        sink_(sink),
        thread_([this, range] { read(range); }) {}
  ~SecondHalf() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Asks `keepGoing` once for each frame the half read, on the caller's
  // thread, until the half is done or told to stop; then waits for it.
  // Returns the message of its error, or "".
  std::string finish(const std::function<bool(std::int64_t)>& keepGoing) {
    std::uint64_t answered = 0;
    bool done = false;
    while (!done && !stop_) {
      std::uint64_t frames = 0;
      std::int64_t latest = 0;
      {
        std::unique_lock lock(mutex_);
        doneChanged_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
        done = done_;
        frames = frames_;
        latest = latestMs_;
      }
      for (; keepGoing && answered < frames && !stop_; ++answered)
        if (!keepGoing(latest)) stop_ = true;
    }
    thread_.join();
    return error_;
  }
  // Whether the half was stopped before its end.
  bool stopped() const { return stop_; }

 private:
  void read(const archive::TimeRange& range) {
    ArchivedTelemetry telemetry;
    std::uint64_t frames = 0;
    try {
      store_->forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
        sink_.addFrame(frame.timeMs, telemetry.bytesOf(frame));
        // The count is handed over once every few thousand frames.
        if (++frames % 4096 == 0) {
          const std::lock_guard lock(mutex_);
          frames_ = frames;
          latestMs_ = frame.timeMs;
        }
        return !stop_;
      }, archive::ArchiveStore::Stations::Skip);
    } catch (const archive::ArchiveError& error) {
      error_ = error.message;
    }
    const std::lock_guard lock(mutex_);
    frames_ = frames;
    done_ = true;
    doneChanged_.notify_all();
  }

  std::unique_ptr<archive::ArchiveStore> store_;
  PlotColumnsSink& sink_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
  std::uint64_t frames_ = 0;
  std::int64_t latestMs_ = 0;
  std::string error_;
  std::thread thread_;  // last: started once all the above stand
};

}  // namespace

std::string LoadArchivePlotColumns(const std::string& name, double fromSeconds, double toSeconds,
                                   PlotColumns& columns,
                                   const std::function<bool(std::int64_t timeMs)>& keepGoing,
                                   int threads, std::uint64_t splitFrames,
                                   archive::ArchiveStop* stop) {
  std::unique_ptr<archive::ArchiveStore> store;
  try {
    store = archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly, stop);
  } catch (const archive::ArchiveError& error) {
    return "cannot open the archive " + archive::ShownArchiveName(name) + ": " + error.message;
  }
  // The line runs on to the records just outside the range, as a plot of
  // logs draws it; records further out than a gap lie behind a break.
  archive::TimeRange range;
  if (!std::isnan(fromSeconds))
    range.fromMs = static_cast<std::int64_t>(std::floor((fromSeconds - kGapSeconds) * 1000)) - 1;
  if (!std::isnan(toSeconds))
    range.toMs = static_cast<std::int64_t>(std::ceil((toSeconds + kGapSeconds) * 1000)) + 1;
  // The frames go through the plot's own sink, as a decoded log's do: only
  // the values of the columns' parameters are read from their bytes, with
  // the time a record of the frame would hold.
  PlotColumnsSink sink(columns);
  std::string message;
  try {
    // A large range is read in two halves of its time span at once, each
    // through its own connection into columns of its own, the second joined
    // behind the first: the frames of one time all fall into one half, so
    // the order is that of one pass.
    const std::optional<archive::ArchiveStore::FrameSpan> span = store->frameSpan(range);
    std::unique_ptr<archive::ArchiveStore> second;
    if (span && threads >= 2 && span->mostFrames >= splitFrames && span->firstMs < span->lastMs) {
      try {
        second = archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly, stop);
      } catch (const archive::ArchiveError&) {
        // Read in one pass through the connection that opened.
      }
    }
    const std::uint64_t room = span ? std::min<std::uint64_t>(span->mostFrames, kMostReservedRecords) : 0;
    if (second == nullptr) {
      columns.reserve(static_cast<std::size_t>(room));
      ReadPlotFrames(*store, range, sink, keepGoing);
    } else {
      // The cut lies at or after the first time and before the last, so
      // neither bound is passed by a step over it.
      const std::int64_t cut =
          span->firstMs + static_cast<std::int64_t>((static_cast<std::uint64_t>(span->lastMs) -
                                                     static_cast<std::uint64_t>(span->firstMs)) / 2);
      const archive::TimeRange firstRange{range.fromMs, cut};
      const archive::TimeRange secondRange{cut + 1, range.toMs};
      columns.reserve(static_cast<std::size_t>(room));
      SecondHalf half(std::move(second), secondRange, sink.secondHalfOfRecords(room));
      bool completed = ReadPlotFrames(*store, firstRange, sink, keepGoing);
      if (completed) {
        const std::string secondError = half.finish(keepGoing);
        if (!secondError.empty()) throw archive::ArchiveError{secondError};
        completed = !half.stopped();
      } else {
        half.stop();
      }
      // A stopped load keeps the records from the start up to the stop.
      if (completed) sink.joinHalves();
    }
  } catch (const archive::ArchiveError& error) {
    message = "cannot read the archive " + archive::ShownArchiveName(name) + ": " + error.message;
  }
  columns.finish();
  return message;
}

}  // namespace quorvex
