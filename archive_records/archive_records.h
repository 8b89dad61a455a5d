#pragma once

// The archive's telemetry frames as the decoder's records: what the window,
// quorvex-cli and the plot program read of an archive goes through here, so
// that a record of an archive is decoded exactly as the same frame of a log.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/plot_data.h"
#include "archive/store/archive_store.h"
#include "archive/store/frame_identity.h"
#include "decoder/frame_interpreter.h"

namespace quorvex {

// One archived telemetry frame in the decoder's form: its bytes behind the
// KISS data command byte, and its reception time as every record writes it.
class ArchivedTelemetry {
 public:
  // The frame's bytes as the decoder takes them; they live until the next
  // call.
  TelemetryBytes bytesOf(const archive::ArchivedFrame& frame);
  // Fills `record` from the frame: its 41 values, address, tag and time.
  void decode(const archive::ArchivedFrame& frame, TelemetryRecord& record);
  // The same from the decoder's bytes of a frame (bytesOf) and its time.
  static void decode(TelemetryBytes bytes, std::int64_t timeMs, TelemetryRecord& record);

 private:
  archive::TelemetryFrameBytes bytes_{};
};

// What a load of an archive's records did.
struct ArchiveLoad {
  std::uint64_t records = 0;    // records the sink took
  std::uint64_t notStored = 0;  // telemetry frames for which the sink had no room
  bool stopped = false;         // `keepGoing` said stop
};

// Hands one telemetry frame, given by the decoder's bytes of it and its
// time, to `sink` as a record, and counts it in `load`: the step
// LoadArchiveRecords takes for each frame, for a caller that reads the
// frames on another thread.
void AddArchivedRecord(RecordSink& sink, TelemetryBytes bytes, std::int64_t timeMs,
                       ArchiveLoad& load);

// Hands each telemetry frame of `range` to `sink` as a record, in time
// order. A sink without room counts the frame as not stored, as the log
// reader counts a frame beyond the store. `keepGoing` is asked before each
// frame with that frame's time, so that a caller can show its progress,
// let its window answer and stop; returning false stops the load. Throws
// archive::ArchiveError.
ArchiveLoad LoadArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                               RecordSink& sink,
                               const std::function<bool(std::int64_t timeMs)>& keepGoing = {});

// A time of a query, in the one grammar of typed times (base's ParseUtcTime),
// in milliseconds since 1970; as the range's `end`, a time without a
// fraction takes in its whole second. Nothing for a text that is no time.
std::optional<std::int64_t> ArchiveQueryTime(std::string_view text, bool end);

// Loads the telemetry records of the archive `name` (a file or a
// postgresql:// URI) from `fromSeconds` to `toSeconds` (seconds since 1970
// UTC; NaN for no bound), and those within a line's gap outside them, into
// `columns` (the values of the parameters they hold) and finishes them. Returns "" or, when the
// archive cannot be read, the message that says why (its password masked). `keepGoing` as for
// LoadArchiveRecords, always asked on the caller's thread; a stopped load
// leaves the columns finished with the records read from the start of the
// range.
//
// With `threads` of 2 or more, an archive of at least `splitFrames` frames
// whose store can be read through two connections at once (a SQLite file)
// is read in two halves of the range's time span, the second on another
// thread; the columns are those of one pass. `keepGoing` is then asked for
// the second half's frames, in batches, once the caller's half is read.
//
// With `stop`, every store the load opens is cancelled at its stop
// (archive::ArchiveStop), so that another thread ends a load waiting on a
// server at once; the load then says it was stopped.
inline constexpr std::uint64_t kArchiveSplitFrames = 1 << 16;
std::string LoadArchivePlotColumns(const std::string& name, double fromSeconds, double toSeconds,
                                   PlotColumns& columns,
                                   const std::function<bool(std::int64_t timeMs)>& keepGoing = {},
                                   int threads = 2, std::uint64_t splitFrames = kArchiveSplitFrames,
                                   archive::ArchiveStop* stop = nullptr);

}  // namespace quorvex
