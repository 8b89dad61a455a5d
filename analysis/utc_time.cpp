#include "analysis/utc_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvex {
namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `pos`, moving `pos` behind them.
bool ReadDigits(std::string_view text, std::size_t& pos, int count, int& value) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// 10000-01-01 00:00:00 UTC.
constexpr double kEndOfYear9999 = 253402300800.0;

struct ParsedTime {
  double seconds = 0;
  std::size_t end = 0;  // position behind the time
};

// Reads a date, optionally followed by a clock time, from `pos`. With
// `needSeconds` the clock time must be there with its seconds.
std::optional<ParsedTime> ReadDateTime(std::string_view text, std::size_t pos, bool needClock,
                                       bool allowT) {
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  double fraction = 0;
  const bool clockFollows =
      pos < text.size() && (text[pos] == ' ' || (allowT && text[pos] == 'T')) &&
      pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9';
  if (clockFollows) {
    ++pos;
    if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, minute))
      return std::nullopt;
    const bool hasSeconds = pos < text.size() && text[pos] == ':';
    if (hasSeconds) {
      ++pos;
      if (!ReadDigits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        const std::size_t digitsStart = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          fraction += (text[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == digitsStart) return std::nullopt;
      }
    } else if (needClock) {
      return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  } else if (needClock) {
    return std::nullopt;
  }
  ParsedTime parsed;
  parsed.seconds = static_cast<double>(DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                       minute * 60 + second) +
                   fraction;
  // A fraction of many nines in the last second of 9999 rounds up to the year
  // 10000, which has no four-digit text to be written back as.
  if (parsed.seconds >= kEndOfYear9999) return std::nullopt;
  parsed.end = pos;
  return parsed;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

}  // namespace

// Days from civil date after Howard Hinnant's well-known algorithm.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::optional<double> ParseRxTime(std::string_view rxTime) {
  const std::size_t utc = rxTime.find("UTC");
  if (utc == std::string_view::npos) return std::nullopt;
  const std::size_t start = SkipBlanks(rxTime, 0);
  const std::optional<ParsedTime> parsed = ReadDateTime(rxTime, start, true, false);
  if (!parsed) return std::nullopt;
  // Only blanks may stand between the time and its "UTC".
  if (SkipBlanks(rxTime, parsed->end) != utc) return std::nullopt;
  return parsed->seconds;
}

std::optional<double> ParseUtcText(std::string_view text) {
  const std::size_t start = SkipBlanks(text, 0);
  const std::optional<ParsedTime> parsed = ReadDateTime(text, start, false, true);
  if (!parsed) return std::nullopt;
  std::size_t pos = parsed->end;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    pos = SkipBlanks(text, pos);
    if (text.substr(pos, 3) == "UTC") pos += 3;
  }
  if (SkipBlanks(text, pos) != text.size()) return std::nullopt;
  return parsed->seconds;
}

UtcParts SplitUtc(double seconds) {
  const double wholeMs = std::floor(seconds * 1000.0 + 1e-6);
  const auto ms = static_cast<std::int64_t>(wholeMs);
  std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t msOfDay = ms - days * 86400000;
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

std::string FormatUtc(double seconds, int fractionDigits) {
  const UtcParts p = SplitUtc(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  std::string result = text;
  if (fractionDigits > 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", p.millisecond);
    result.append(fraction, static_cast<std::size_t>(1 + std::min(fractionDigits, 3)));
  }
  return result;
}

}  // namespace quorvex
