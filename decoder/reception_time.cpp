#include "decoder/reception_time.h"

#include <chrono>
#include <cstdio>

#include "decoder/frame_rules.h"

namespace quorvex {

std::string FormatReceptionTime(std::int64_t millisecondsSinceEpoch) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds{millisecondsSinceEpoch}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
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
