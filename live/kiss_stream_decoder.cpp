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
  if (!timestamp && !streamTimes_) state_.rxTimeText = FormatReceptionTime(clock_());
  // The frame is on disk before anything else can go wrong with it. A
  // timestamp frame goes there alone, as received; every other frame behind
  // the time it gets here, so the recording reads back to the same times.
  if (recording_ != nullptr) {
    if (recording_->append(frame, state_.rxTimeText))
      ++framesRecorded_;
    else
      ++framesNotRecorded_;
  }
  state_.storeFrame(frame, length);
  const FrameKind kind = InterpretFrame(state_, sink_);
  // The interpreter leaves no time behind a timestamp frame it cannot read.
  if (kind == FrameKind::Timestamp) streamTimes_ = !state_.rxTimeText.empty();
  statistics_.count(kind, state_);
}

}  // namespace quorvex
