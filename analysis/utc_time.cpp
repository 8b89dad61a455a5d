#include "analysis/utc_time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/utc_time_text.h"
#include "decoder/reception_time.h"

namespace quorvex {
namespace {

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

// The digits of a fraction of a second at `pos`, moving `pos` behind them:
// each digit's tenth, hundredth, ... added in turn, the very sum that
// ReceptionSeconds takes from its table.
double ReadFraction(std::string_view text, std::size_t& pos) {
  double fraction = 0;
  double scale = 0.1;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    fraction += (text[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  return fraction;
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
        const std::size_t digitsStart = pos;
        fraction = ReadFraction(text, pos);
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

std::optional<double> ParseUtcText(std::string_view text) {
  const std::optional<std::int64_t> ms = ParseUtcTime(text);
  return ms ? ReceptionSeconds(*ms) : std::nullopt;
}

std::optional<double> ReceptionSeconds(std::int64_t milliseconds) {
  // The milliseconds whose text has a four-digit year.
  static const std::int64_t kFirst = DaysFromCivil(0, 1, 1) * 86400000;
  static const std::int64_t kEnd = DaysFromCivil(10000, 1, 1) * 86400000;
  if (milliseconds < kFirst || milliseconds >= kEnd) return std::nullopt;
  // The fractions ".000" to ".999" as a reader of their digits sums them.
  static const std::array<double, 1000> kFractions = [] {
    std::array<double, 1000> fractions{};
    for (int m = 0; m < 1000; ++m) {
      const char digits[3] = {static_cast<char>('0' + m / 100), static_cast<char>('0' + m / 10 % 10),
                              static_cast<char>('0' + m % 10)};
      std::size_t pos = 0;
      fractions[static_cast<std::size_t>(m)] = ReadFraction(std::string_view(digits, 3), pos);
    }
    return fractions;
  }();
  // Whole seconds rounded down, also before 1970, as the text's date and
  // clock count them.
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t millisecond = milliseconds % 1000;
  if (millisecond < 0) {
    --seconds;
    millisecond += 1000;
  }
  const double time =
      static_cast<double>(seconds) + kFractions[static_cast<std::size_t>(millisecond)];
  if (time >= kEndOfYear9999) return std::nullopt;
  return time;
}

namespace {

// Whole milliseconds of `seconds`; the small allowance keeps a time that
// was read from a text of whole milliseconds on its millisecond.
std::int64_t WholeMilliseconds(double seconds) {
  return static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 1e-6));
}

}  // namespace

UtcParts SplitUtc(double seconds) {
  return SplitUtcMilliseconds(WholeMilliseconds(seconds));
}

std::string FormatUtc(double seconds, int fractionDigits) {
  return FormatUtcMilliseconds(WholeMilliseconds(seconds), fractionDigits);
}

}  // namespace quorvex
