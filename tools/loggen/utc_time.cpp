/*
 * Converts between milliseconds since 1970-01-01 00:00 UTC and "YYYY-MM-DD hh:mm:ss.mmm" text on
 * the proleptic Gregorian calendar. FormatUtcTime splits the milliseconds into whole days and the
 * time within the day, turns the days into a date with CivilFromDays and pads each field with
 * AppendDigits. ParseUtcTime checks the fixed layout and each field's range, then goes back
 * through DaysFromCivil, the inverse of CivilFromDays.
 */
#include "tools/loggen/utc_time.h"

namespace quorvex::loggen {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day ends the year and the day of the year no longer
  // depends on leap years; 2017-07-11 gives doy 132 and the result 17358.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the
  // following year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

// Digits are collected least significant first and then reversed; the do-while writes "0" for
// zero, and a value longer than `width` is not cut (7 with width 2 gives "07").
void AppendDigits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out.push_back(digits[--n]);
}

// "YYYY-MM-DD hh:mm:ss.mmm"
std::string FormatUtcTime(std::int64_t ms) {
  // Division truncates toward zero, so a negative time is moved into the previous day: -1 gives
  // day -1 and 86399999 ms, that is 1969-12-31 23:59:59.999.
  std::int64_t days = ms / 86400000;
  std::int64_t inDay = ms % 86400000;
  if (inDay < 0) {
    inDay += 86400000;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  std::string text;
  text.reserve(23);
  AppendDigits(text, y, 4);
  text.push_back('-');
  AppendDigits(text, m, 2);
  text.push_back('-');
  AppendDigits(text, d, 2);
  text.push_back(' ');
  AppendDigits(text, inDay / 3600000, 2);
  text.push_back(':');
  AppendDigits(text, inDay / 60000 % 60, 2);
  text.push_back(':');
  AppendDigits(text, inDay / 1000 % 60, 2);
  text.push_back('.');
  AppendDigits(text, inDay % 1000, 3);
  return text;
}

// Reads "YYYY-MM-DD hh:mm:ss" with an optional ".mmm".
std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // Yields -1 for a non-digit or a field that runs past the text, which the range checks below
  // then reject.
  auto number = [&text](std::size_t at, std::size_t width) -> long {
    long value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The length is checked first, so indexing up to position 22 stays inside the text.
  if (text.size() != 19 && text.size() != 23) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const long y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  const long h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  long milli = 0;
  if (text.size() == 23) {
    if (text[19] != '.') return std::nullopt;
    milli = number(20, 3);
  }
  if (y < 0 || mo < 1 || mo > 12 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 ||
      milli < 0)
    return std::nullopt;
  constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000-02-29 is accepted, 1900-02-29 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d < 1 || d > kMonthDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // 2017-07-11 12:34:56.789 gives ((17358 * 24 + 12) * 60 + 34) * 60000 + 56789 = 1499776496789.
  return ((days * 24 + h) * 60 + mi) * 60000 + s * 1000 + milli;
}

}  // namespace quorvex::loggen
