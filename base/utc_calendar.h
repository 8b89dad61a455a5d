#pragma once

// The UTC calendar of the whole program: times as milliseconds since
// 1970-01-01 00:00:00 UTC on the proleptic Gregorian calendar, without leap
// seconds, as receivers and the satellite count them.

#include <cstdint>
#include <string>

namespace quorvex {

// Days of `month` (1 to 12) of `year`, February's leap day included.
int DaysInMonth(int year, int month);

// Days since 1970-01-01 of a calendar date; the date must be real.
std::int64_t DaysFromCivil(int year, int month, int day);

// Broken-down UTC time.
struct UtcParts {
  int year, month, day, hour, minute, second, millisecond;
};
UtcParts SplitUtcMilliseconds(std::int64_t milliseconds);

// "YYYY-MM-DD hh:mm:ss", with `fractionDigits` (0 to 3) digits of the second
// behind a point; the milliseconds are cut, not rounded, to that many digits.
std::string FormatUtcMilliseconds(std::int64_t milliseconds, int fractionDigits);

}  // namespace quorvex
