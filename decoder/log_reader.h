#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_statistics.h"
#include "decoder/reader_state.h"
#include "decoder/record_store.h"

namespace quorvex {

// Why a log could not be read whole when it shrank while it was read.
inline constexpr char kLogCutShortError[] = "the log was cut short while it was read";

// Why a file that is neither a regular file nor a pipe is not read.
inline constexpr char kNotALogFileError[] = "not a log file but a device, socket or pipe";

struct LogReadResult {
  bool opened = false;
  std::string error;  // why the log could not be opened or read; "" when it was
  bool stopped = false;  // reading was stopped on request before the log's end
  LogStatistics statistics;
};

// Called with the number of bytes read so far.
using ProgressCallback = std::function<void(std::uint64_t bytesRead)>;

// Reads logs through a fixed buffer, or a regular file through mapped windows
// of fixed size, so memory stays constant for logs of any size. One reader may
// decode any number of logs in turn.
class LogReader {
 public:
  LogReader();

  // Only regular files are read: a FIFO is refused without waiting for a
  // writer. Otherwise pipes are read too, as a script hands them on.
  void setRegularFilesOnly(bool only) { regularFilesOnly_ = only; }
  // Asked as reading goes on, after each window or chunk of a log; true
  // stops the log there (the frame in hand is dropped) with `stopped` set.
  void setStopRequest(std::function<bool()> stopRequested) {
    stopRequested_ = std::move(stopRequested);
  }

  // Decodes the log at `path` into `sink`. A log that cannot be opened adds
  // nothing and leaves `state` unchanged; the result says why. A log that
  // grows while it is read is read on to its new end, and one that shrinks
  // ends where it then ends; where it shrank under a mapped window, the
  // frame the shrink cut is dropped.
  LogReadResult decodeFile(ReaderState& state, RecordSink& sink, const std::string& path,
                           const ProgressCallback& progress = {});

  // Decodes as above; with `threads` of 2 or more, a regular file of at
  // least `splitBytes` is cut at the FEND before a timestamp frame near its
  // middle and its second half decoded on another thread into
  // `sink.secondHalf(bytes)`, from a state of its own. A timestamp frame sets
  // the reception time whatever came before it, so every record gets the
  // time and values one pass would give it, and `state` ends as one pass
  // leaves it. The log is read to the end it had when it was cut; a stop
  // request stops both halves.
  LogReadResult decodeFile(ReaderState& state, SplitRecordSink& sink, const std::string& path,
                           const ProgressCallback& progress, int threads,
                           std::uint64_t splitBytes = kSplitBytes);

  // Counts the frames of the log at `path` as decodeFile would, without
  // interpreting any: frames are told apart by their first bytes and length,
  // and only the first and last reception time texts are kept.
  //
  // With `threads` of 2 or more, a log of at least `splitBytes` is cut at a
  // frame end near its middle and its second half counted on another thread;
  // each half is read through its own bounded buffer.
  LogReadResult countFile(const std::string& path, const ProgressCallback& progress = {},
                          int threads = 1, std::uint64_t splitBytes = kSplitBytes);

  static constexpr std::uint64_t kSplitBytes = 16 << 20;  // bytes

  // A regular file is read through windows of this size mapped one at a
  // time; what cannot be mapped is read through a buffer of kChunkSize.
  static constexpr std::size_t kWindowSize = 8 << 20;  // bytes
  static constexpr std::size_t kChunkSize = 1 << 20;   // bytes

  // Decodes a whole log held in memory.
  LogReadResult decodeBytes(ReaderState& state, RecordSink& sink,
                            std::span<const std::uint8_t> bytes);

  // Splits bytes [from, to) of the open regular file `fd` into frames, read
  // as decodeFile reads a log, keeping the first `keep` bytes of each, and
  // hands every frame to `onFrame(frame, offset)`, `offset` being where in
  // the file its first byte stands (the byte after the FEND that opens it),
  // for frames of any length. A file that ends before `to`, or is cut short while it
  // is read, ends the frames where it ends: a frame in hand that the cut
  // spoiled is dropped. `error` tells a failed read only; the stop request
  // is asked after each window or chunk.
  using PlacedFrameCallback = std::function<void(const KissFrame& frame, std::uint64_t offset)>;
  LogReadResult splitRange(int fd, std::uint64_t from, std::uint64_t to, std::size_t keep,
                           const PlacedFrameCallback& onFrame);

 private:
  // Reads the log at `path` piece by piece through the splitter;
  // `pieceStart(bytes)` is called before a piece is split and
  // `pieceEnd(statistics)` before its bytes go away.
  template <typename OnFrame, typename PieceStart, typename PieceEnd>
  LogReadResult readFile(const std::string& path, const ProgressCallback& progress,
                         OnFrame& onFrame, PieceStart& pieceStart, PieceEnd& pieceEnd);

  std::unique_ptr<std::uint8_t[]> chunk_;
  KissSplitter splitter_;
  bool regularFilesOnly_ = false;
  std::function<bool()> stopRequested_;
};

// Appends the records of one log to `records`. Telemetry frames beyond the
// store's 10,000 slots are counted as not stored.
LogReadResult DecodeLogFile(ReaderState& state, RecordStore& records, const std::string& path);

// A sink that fills the store's slots in turn.
class StoreSink : public RecordSink {
 public:
  explicit StoreSink(RecordStore& store) : store_(store) {}
  TelemetryRecord* AppendRecord() override;

 private:
  RecordStore& store_;
};

}  // namespace quorvex
