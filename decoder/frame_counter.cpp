#include "decoder/frame_counter.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::detail {
namespace {

// The counter tells a whole frame's kind from its raw bytes (see count). That
// holds only while the bytes that an escape puts among a frame's first bytes
// pass none of the tests the rules make there: FESC in the raw bytes, FEND or
// FESC in the frame.
constexpr bool PassesAFirstByteTest(std::uint8_t byte) {
  if (IsTimestampCommand(byte)) return true;
  for (std::uint8_t prefixByte : kTelemetryPrefix)
    if (byte == prefixByte) return true;
  return (byte & 0xF0) == kTelemetrySsidHighNibble;
}
static_assert(!PassesAFirstByteTest(kFend) && !PassesAFirstByteTest(kFesc),
              "a frame's raw bytes no longer tell its kind; count unescaped frames only");

// The reception time text of a timestamp frame as InterpretFrame takes it,
// empty when there is none.
std::string_view ReceptionTimeText(std::span<const std::uint8_t> head, std::size_t length) {
  return UtcTimeText(TimeText(head, length)).value_or(std::string_view());
}

}  // namespace

void FrameCounter::count(LogStatistics& statistics, std::span<const std::uint8_t> head,
                         std::size_t length) {
  ++statistics.frames;
  switch (ClassifyFrame(head.data(), length)) {
    case FrameKind::Timestamp:
      ++statistics.timestampFrames;
      countTime(statistics, head, length);
      break;
    case FrameKind::Telemetry:
      ++statistics.records;
      break;
    case FrameKind::ShortTelemetry:
      ++statistics.shortFrames;
      break;
    case FrameKind::TelemetryNotStored:
    case FrameKind::Other:
      ++statistics.otherFrames;
      break;
  }
}

void FrameCounter::countTime(LogStatistics& statistics, std::span<const std::uint8_t> head,
                             std::size_t length) {
  const std::string_view text = ReceptionTimeText(head, length);
  if (text.empty()) {
    // A binary time of gr-satellites and SatNOGS logs: rare enough to copy.
    if (length != kBinaryTimeFrameLength || head.size() < kBinaryTimeFrameLength) return;
    const std::optional<std::int64_t> binary =
        BinaryTimestampMilliseconds(head.first(kBinaryTimeFrameLength));
    if (!binary) return;
    if (!statistics.firstRxTime.known()) statistics.firstRxTime = ReceptionTime::At(*binary);
    last_ = nullptr;
    statistics.lastRxTime = ReceptionTime::At(*binary);
    return;
  }
  if (!statistics.firstRxTime.known()) statistics.firstRxTime = ReceptionTimeOfText(text);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  if (begin >= pieceBegin_ && begin < pieceEnd_) {
    last_ = begin;
    lastSize_ = text.size();
  } else {  // an unescaped copy that the splitter will overwrite
    last_ = nullptr;
    SetReceptionTimeText(statistics.lastRxTime, text);
  }
}

}  // namespace quorvex::detail
