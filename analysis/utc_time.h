#pragma once

// Reception times as seconds since 1970-01-01 00:00:00 UTC (proleptic
// Gregorian calendar) and their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_calendar.h"
#include "decoder/reception_time.h"

namespace quorvex {

// A reception time in seconds, as the plot draws it: the whole seconds and
// then the digits of the millisecond summed in turn (a tenth, a hundredth, a
// thousandth), as the plot has always read times from their texts. Nothing
// outside the years 0000 to 9999, which have no such text.
std::optional<double> ReceptionSeconds(std::int64_t milliseconds);
inline std::optional<double> ReceptionSeconds(const ReceptionTime& time) {
  return time.ms ? ReceptionSeconds(*time.ms) : std::nullopt;
}

// A time typed by the user (base's ParseUtcTime, the one grammar of typed
// times) as the plot's seconds, the very double ReceptionSeconds gives for
// its milliseconds. Both readers give times of the years 0000 to 9999 only.
std::optional<double> ParseUtcText(std::string_view text);

// "YYYY-MM-DD hh:mm:ss" with `fractionDigits` (0 to 3) digits of the second
// behind a point; the time is cut, not rounded, to that many digits.
std::string FormatUtc(double seconds, int fractionDigits = 0);

// Broken-down UTC time of `seconds`, cut to whole milliseconds.
UtcParts SplitUtc(double seconds);

}  // namespace quorvex
