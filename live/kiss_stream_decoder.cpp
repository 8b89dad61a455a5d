#include "live/kiss_stream_decoder.h"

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
  constexpr std::uint8_t kTimestampCommand = 0x09;
  const bool timestamp = frame[0] == kTimestampCommand;
  if (timestamp)
    streamHasTimes_ = true;
  else if (!streamHasTimes_)
    state_.rxTimeText = FormatReceptionTime(clock_());
  // The frame is on disk before anything else can go wrong with it.
  if (recording_ != nullptr && !recording_->append(frame, state_.rxTimeText))
    ++framesNotRecorded_;
  state_.storeFrame(frame, length);
  statistics_.count(InterpretFrame(state_, sink_), state_);
}

}  // namespace quorvex
