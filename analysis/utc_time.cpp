#include "analysis/utc_time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/utc_time_text.h"
#include "decoder/reception_time.h"

namespace quorvex {
namespace {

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
