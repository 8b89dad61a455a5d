#pragma once

// Reception times as seconds since 1970-01-01 00:00:00 UTC (proleptic
// Gregorian calendar) and their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_calendar.h"

namespace quorvex {

// The time of a record's reception-time text: "YYYY-MM-DD hh:mm:ss" with an
// optional fraction of a second, followed by "UTC" (blanks around it and
// anything behind it are allowed). Nothing for any other text or an
// impossible date or clock time.
std::optional<double> ParseRxTime(std::string_view rxTime);

// The time ParseRxTime reads from FormatReceptionTime(milliseconds), bit for
// bit, without the text: an archive's times go to the plot this way.
std::optional<double> ReceptionSeconds(std::int64_t milliseconds);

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
