#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "live/live_recording.h"
#include "decoder/log_reader.h"
#include "decoder/reader_state.h"

namespace quorvex {

// Decodes a KISS stream as it arrives from a TNC: the bytes of each chunk go
// through the splitter and the frame interpreter, every frame to the
// recording (when there is one) and every telemetry frame to the sink.
//
// A frame is stamped with the computer's UTC clock when it arrives, unless
// the connection it came on has carried a timestamp frame of its own: behind
// a timestamp frame that gives a reception time (text or 9-byte binary) the
// stream's time counts, until the next timestamp frame or the end of the
// connection. A timestamp frame without a readable time, or a new
// connection, hands back to the clock, so one stray frame or a TNC that
// changed between connections never leaves records without a time or with
// a stale one.
class KissStreamDecoder {
 public:
  // Milliseconds since 1970-01-01 00:00 UTC.
  using Clock = std::function<std::int64_t()>;

  // A complete frame that is not a timestamp frame, as it arrived, once the
  // recording (when there is one) has taken it.
  struct ReceivedFrame {
    // The frame's first bytes (all of a frame up to 64 KiB behind its
    // command byte), KISS command byte first, unescaped, and its whole length.
    std::span<const std::uint8_t> head;
    std::size_t length = 0;
    // The reception time it got, as the recording writes it before it.
    const ReceptionTime& rxTime;
    // The clock's reading, when the clock stamped the frame rather than a
    // timestamp frame of the stream.
    std::optional<std::int64_t> clockMs;
    // Whether the recording holds it, and where: its timestamp frame begins
    // at recordedAt, and the file ends at recordingEnd behind it.
    bool recorded = false;
    std::uint64_t recordedAt = 0;
    std::uint64_t recordingEnd = 0;
  };
  using FrameObserver = std::function<void(const ReceivedFrame& frame)>;

  explicit KissStreamDecoder(RecordSink& sink, Clock clock = {});

  // Every frame received from now on is appended to `recording`; null stops it.
  void setRecording(LiveRecording* recording) { recording_ = recording; }
  // Every frame received from now on that is not a timestamp frame is handed
  // to `observer` (the archive of `follow --archive`) before it is decoded.
  void setFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }

  // Takes the bytes of one chunk as the connection delivered them.
  void feed(std::span<const std::uint8_t> bytes);
  // The connection ended: a frame it cut off is dropped, and the next
  // connection starts a new stream, stamped by the clock until it brings a
  // timestamp frame of its own.
  void connectionEnded() {
    splitter_.reset();
    streamTimes_ = false;
  }

  const LogStatistics& statistics() const { return statistics_; }
  // Frames written to the recording, and frames that could not be written.
  std::uint64_t framesRecorded() const { return framesRecorded_; }
  std::uint64_t framesNotRecorded() const { return framesNotRecorded_; }
  const ReaderState& state() const { return state_; }

 private:
  void takeFrame(std::span<const std::uint8_t> head, std::size_t length);

  RecordSink& sink_;
  Clock clock_;
  LiveRecording* recording_ = nullptr;
  FrameObserver observer_;
  // A recording keeps a frame's first 64 KiB and its command byte, far
  // beyond any frame a TNC hands out: the longest frame the archive keeps
  // whole comes through whole. The decoder itself reads only the first 512
  // bytes.
  static constexpr std::size_t kRecordedFrameBytes = (64 << 10) + 1;
  KissSplitter splitter_{kRecordedFrameBytes};
  ReaderState state_;
  LogStatistics statistics_;
  // The last timestamp frame of this connection gave a reception time.
  bool streamTimes_ = false;
  std::uint64_t framesRecorded_ = 0;
  std::uint64_t framesNotRecorded_ = 0;
};

}  // namespace quorvex
