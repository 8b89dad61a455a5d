#include "decoder/reception_time.h"

#include <chrono>

#include "base/utc_calendar.h"
#include "decoder/frame_rules.h"

namespace quorvex {

std::string FormatReceptionTime(std::int64_t millisecondsSinceEpoch) {
  return FormatUtcMilliseconds(millisecondsSinceEpoch, 3) + " UTC";
}

std::int64_t UtcClockMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> BinaryTimestampText(std::span<const std::uint8_t> frame) {
  if (frame.size() != 9 || frame[0] != kTimestampCommand) return std::nullopt;
  std::uint64_t count = 0;
  for (std::size_t i = 1; i < 9; ++i) count = count << 8 | frame[i];
  // Compared unsigned, so a count with its top bit set is out of range too.
  if (count < static_cast<std::uint64_t>(kBinaryTimestampFirst) ||
      count >= static_cast<std::uint64_t>(kBinaryTimestampEnd))
    return std::nullopt;
  return FormatReceptionTime(static_cast<std::int64_t>(count));
}

}  // namespace quorvex
