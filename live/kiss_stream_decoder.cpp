#include "live/kiss_stream_decoder.h"

#include "decoder/frame_rules.h"
#include "decoder/reception_time.h"

namespace quorvex {

KissStreamDecoder::KissStreamDecoder(RecordSink& sink, Clock clock)
    : sink_(sink), clock_(clock ? std::move(clock) : Clock(UtcClockMilliseconds)) {}

void KissStreamDecoder::feed(std::span<const std::uint8_t> bytes) {
  statistics_.bytes += bytes.size();
  splitter_.feed(bytes, [this](std::span<const std::uint8_t> head, std::size_t length) {
    takeFrame(head, length);
  });
}

void KissStreamDecoder::takeFrame(std::span<const std::uint8_t> frame, std::size_t length) {
  const bool timestamp = IsTimestampCommand(frame[0]);
  std::optional<std::int64_t> clockMs;
  if (!timestamp && !streamTimes_) {
    clockMs = clock_();
    state_.rxTime = ReceptionTime::At(*clockMs);
  }
  // The frame is on disk before anything else can go wrong with it. A
  // timestamp frame goes there alone, as received; every other frame behind
  // the time it gets here, so the recording reads back to the same times.
  bool recorded = false;
  if (recording_ != nullptr) {
    recorded = recording_->append(frame, state_.rxTime);
    if (recorded)
      ++framesRecorded_;
    else
      ++framesNotRecorded_;
  }
  if (observer_ && !timestamp) {
    ReceivedFrame received{frame, length, state_.rxTime, clockMs, recorded, 0, 0};
    if (recording_ != nullptr) {
      received.recordedAt = recording_->lastAppendOffset();
      received.recordingEnd = recording_->end();
    }
    observer_(received);
  }
  state_.storeFrame(frame, length);
  const FrameKind kind = InterpretFrame(state_, sink_);
  // The interpreter leaves no time behind a timestamp frame it cannot read.
  if (kind == FrameKind::Timestamp) streamTimes_ = state_.rxTime.known();
  statistics_.count(kind, state_);
}

}  // namespace quorvex
