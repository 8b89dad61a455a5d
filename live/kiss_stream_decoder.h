#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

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
// the stream carries timestamp frames of its own; from the first of these on
// the stream's times count.
class KissStreamDecoder {
 public:
  // Milliseconds since 1970-01-01 00:00 UTC.
  using Clock = std::function<std::int64_t()>;

  explicit KissStreamDecoder(RecordSink& sink, Clock clock = {});

  // Every frame received from now on is appended to `recording`; null stops it.
  void setRecording(LiveRecording* recording) { recording_ = recording; }

  // Takes the bytes of one chunk as the connection delivered them.
  void feed(std::span<const std::uint8_t> bytes);
  // The connection ended: a frame it cut off is dropped, and the next
  // connection starts a new stream.
  void connectionEnded() { splitter_.reset(); }

  const LogStatistics& statistics() const { return statistics_; }
  // Frames that could not be written to the recording.
  std::uint64_t framesNotRecorded() const { return framesNotRecorded_; }
  const ReaderState& state() const { return state_; }

 private:
  void takeFrame(std::span<const std::uint8_t> head, std::size_t length);

  RecordSink& sink_;
  Clock clock_;
  LiveRecording* recording_ = nullptr;
  // A recording keeps a frame's first 64 KiB, far beyond any frame a TNC
  // hands out; the decoder itself reads only the first 512 bytes.
  static constexpr std::size_t kRecordedFrameBytes = 64 << 10;
  KissSplitter splitter_{kRecordedFrameBytes};
  ReaderState state_;
  LogStatistics statistics_;
  bool streamHasTimes_ = false;
  std::uint64_t framesNotRecorded_ = 0;
};

}  // namespace quorvex
