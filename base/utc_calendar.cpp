/*
 * Converts between calendar dates and day counts since 1970-01-01, and splits or formats
 * millisecond timestamps. SplitUtcMilliseconds floors the milliseconds into a day count and the
 * milliseconds of that day, then inverts DaysFromCivil to find the date. FormatUtcMilliseconds
 * prints every field with three millisecond digits, then cuts the text to the precision asked for.
 */
#include "base/utc_calendar.h"

#include <algorithm>
#include <cstdio>

namespace quorvex {

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 1900 is not a leap year, but 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days from civil date after Howard Hinnant's well-known algorithm.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // count with the year before.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

UtcParts SplitUtcMilliseconds(std::int64_t ms) {
  constexpr std::int64_t kDay = 86400000;  // milliseconds
  // Whole days towards the past, without a product that could leave the
  // range of int64 near its ends.
  std::int64_t days = ms / kDay;
  std::int64_t msOfDay = ms % kDay;
  // Floors instead of truncating: -1 ms gives days -1 and msOfDay 86399999, which is 1969-12-31
  // 23:59:59.999.
  if (msOfDay < 0) {
    msOfDay += kDay;
    --days;
  }
  // Civil date from days, the inverse of DaysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  UtcParts parts{};
  parts.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  parts.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.year = static_cast<int>(yearOfEra + era * 400 + (parts.month <= 2 ? 1 : 0));
  parts.hour = static_cast<int>(msOfDay / 3600000);
  parts.minute = static_cast<int>(msOfDay / 60000 % 60);
  parts.second = static_cast<int>(msOfDay / 1000 % 60);
  parts.millisecond = static_cast<int>(msOfDay % 1000);
  return parts;
}

std::string FormatUtcMilliseconds(std::int64_t milliseconds, int fractionDigits) {
  const UtcParts p = SplitUtcMilliseconds(milliseconds);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year,
                                   p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
  // The whole seconds end four characters before the end (".mmm").
  const int digits = std::clamp(fractionDigits, 0, 3);
  // For a 23-character text and 2 digits, 19 + 1 + 2 = 22 characters stay, so ".123" becomes
  // ".12".
  return std::string(text, static_cast<std::size_t>(length - 4 + (digits > 0 ? 1 + digits : 0)));
}

}  // namespace quorvex
