// Feeds arbitrary text to the small parsers of what the operator types or
// keeps in files: limits files, UTC times (the grammar of typed times, its
// file-name form and the time texts of timestamp frames), image sizes and
// TNC addresses. The first byte picks
// the parser, the rest is its text. Whatever a parser accepts must lie
// within its ranges and read back the same from the text the program
// writes for it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/image_size.h"
#include "analysis/limits.h"
#include "analysis/utc_time.h"
#include "base/utc_calendar.h"
#include "base/utc_time_text.h"
#include "decoder/parameter_catalogue.h"
#include "live/kiss_tcp_follower.h"

namespace {

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "parsers_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                        \
      __builtin_trap();                                                                \
    }                                                                                  \
  } while (false)

using quorvex::ParameterLimits;

bool SameLimits(const ParameterLimits& a, const ParameterLimits& b) {
  return a.redLow == b.redLow && a.yellowLow == b.yellowLow && a.yellowHigh == b.yellowHigh &&
         a.redHigh == b.redHigh;
}

std::string Threshold(const std::optional<double>& value) {
  if (!value) return "-";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", *value);
  return text;
}

// Thresholds finite and in order; a value on a threshold is still within it,
// and the next value beyond it is not.
void CheckLimits(const ParameterLimits& limits) {
  std::optional<double> before;
  for (const std::optional<double>& threshold :
       {limits.redLow, limits.yellowLow, limits.yellowHigh, limits.redHigh}) {
    if (!threshold) continue;
    FUZZ_CHECK(std::isfinite(*threshold));
    FUZZ_CHECK(!before || *before <= *threshold);
    before = threshold;
  }
  using quorvex::LimitState;
  const double inf = INFINITY;
  if (limits.yellowLow) {
    FUZZ_CHECK(limits.classify(*limits.yellowLow) == LimitState::Ok);
    FUZZ_CHECK(limits.classify(std::nextafter(*limits.yellowLow, -inf)) != LimitState::Ok);
  }
  if (limits.yellowHigh) {
    FUZZ_CHECK(limits.classify(*limits.yellowHigh) == LimitState::Ok);
    FUZZ_CHECK(limits.classify(std::nextafter(*limits.yellowHigh, inf)) != LimitState::Ok);
  }
  if (limits.redLow) {
    FUZZ_CHECK(limits.classify(*limits.redLow) != LimitState::Red);
    FUZZ_CHECK(limits.classify(std::nextafter(*limits.redLow, -inf)) == LimitState::Red);
  }
  if (limits.redHigh) {
    FUZZ_CHECK(limits.classify(*limits.redHigh) != LimitState::Red);
    FUZZ_CHECK(limits.classify(std::nextafter(*limits.redHigh, inf)) == LimitState::Red);
  }
}

// The limits read, written out one line per parameter, read the same.
void FuzzLimits(std::string_view text) {
  const quorvex::LimitsReadResult read = quorvex::ParseLimits(text);
  std::string written;
  for (int i = 0; i < quorvex::kParameterCount; ++i) {
    const ParameterLimits& limits = read.table.at(i);
    CheckLimits(limits);
    if (!limits.any()) continue;
    written += std::string(quorvex::ParameterCatalogue::caption(i)) + " = " +
               Threshold(limits.redLow) + " " + Threshold(limits.yellowLow) + " " +
               Threshold(limits.yellowHigh) + " " + Threshold(limits.redHigh) + "\n";
  }
  const quorvex::LimitsReadResult again = quorvex::ParseLimits(written);
  for (int i = 0; i < quorvex::kParameterCount; ++i)
    FUZZ_CHECK(SameLimits(again.table.at(i), read.table.at(i)));
}

// Every time a parser gives lies in the years 0000 to 9999. Written with
// milliseconds it reads back to within a millisecond below the time, and
// from then on the text and the time stay the same; a time of whole seconds
// reads back exactly.
void CheckTime(double time) {
  constexpr double kFirst = -62167219200.0;  // 0000-01-01 00:00:00
  constexpr double kEnd = 253402300800.0;    // 10000-01-01 00:00:00
  FUZZ_CHECK(time >= kFirst && time < kEnd);
  const std::string text = quorvex::FormatUtc(time, 3);
  const std::optional<double> again = quorvex::ParseUtcText(text);
  FUZZ_CHECK(again.has_value());
  // Far from 1970 a double holds the time to some microseconds only.
  const double slack = 1e-6 + 2 * (std::nextafter(std::fabs(time), INFINITY) - std::fabs(time));
  FUZZ_CHECK(*again <= time + slack && *again > time - 0.001 - slack);
  FUZZ_CHECK(quorvex::FormatUtc(*again, 3) == text);
  FUZZ_CHECK(quorvex::ParseUtcText(text) == again);
  const std::optional<std::int64_t> received = quorvex::ParseLeadingUtcTime(text + " UTC");
  FUZZ_CHECK(received.has_value() && quorvex::ReceptionSeconds(*received) == again);
  if (time == std::floor(time)) {
    FUZZ_CHECK(quorvex::ParseUtcText(quorvex::FormatUtc(time, 0)) == time);
    FUZZ_CHECK(*again == time);
  }
}

// The one grammar of typed times gives milliseconds of the years 0000 to
// 9999, which the one formatter writes back to the same milliseconds with
// any zone the grammar takes; the plot reads the same texts. A file name's
// time is that of its text with colons.
void FuzzUtcText(std::string_view text) {
  const std::optional<std::int64_t> ms = quorvex::ParseUtcTime(text);
  const std::optional<double> time = quorvex::ParseUtcText(text);
  FUZZ_CHECK(time.has_value() == ms.has_value());
  if (ms) {
    static const std::int64_t kFirstMs = quorvex::DaysFromCivil(0, 1, 1) * 86400000;
    static const std::int64_t kEndMs = quorvex::DaysFromCivil(10000, 1, 1) * 86400000;
    FUZZ_CHECK(*ms >= kFirstMs && *ms < kEndMs);
    const std::string written = quorvex::FormatUtcMilliseconds(*ms, 3);
    FUZZ_CHECK(quorvex::ParseUtcTime(written) == ms);
    FUZZ_CHECK(quorvex::ParseUtcTime(written + " UTC") == ms);
    FUZZ_CHECK(quorvex::ParseUtcTime("\t" + written + "Z ") == ms);
    FUZZ_CHECK(quorvex::ParseUtcTime(written + "-00:00") == ms);
    CheckTime(*time);
  }
  if (const std::optional<std::int64_t> fileTime = quorvex::ParseFileNameTime(text)) {
    std::string colons(text);
    colons[13] = colons[16] = ':';
    FUZZ_CHECK(quorvex::ParseUtcTime(colons) == fileTime);
  }
}

// A timestamp's text is shown as it came, whatever its form, and a time
// read from it is one the plot can draw. Its time is the one grammar's time
// of the text up to its first "UTC", unless an offset follows; the check of
// fixed width for the formatter's form gives the same time as the grammar.
void FuzzRxTime(std::string_view text) {
  const quorvex::ReceptionTime time = quorvex::ReceptionTimeOfText(text);
  FUZZ_CHECK(quorvex::FormatReceptionTime(time) == text);
  const std::optional<std::int64_t> leading = quorvex::ParseLeadingUtcTime(text);
  if (const std::optional<std::int64_t> formatted = quorvex::ReadFormattedReceptionTime(text))
    FUZZ_CHECK(leading == formatted);
  FUZZ_CHECK(time.ms == leading);
  FUZZ_CHECK(quorvex::ReadReceptionTimeText(text) == leading);
  if (const std::size_t utc = text.find("UTC"); utc != text.npos) {
    const std::string_view after = text.substr(utc + 3);
    const bool offset = !after.empty() && (after[0] == '+' || after[0] == '-');
    FUZZ_CHECK(leading == (offset ? std::nullopt : quorvex::ParseUtcTime(text.substr(0, utc + 3))));
  } else {
    FUZZ_CHECK(!leading);
  }
  if (time.ms) {
    const std::optional<double> seconds = quorvex::ReceptionSeconds(*time.ms);
    FUZZ_CHECK(seconds.has_value());
    CheckTime(*seconds);
  }
}

// A size read has sides within the limits, exactly one "x" or "X" and digits
// otherwise, and its text reads back to it.
void FuzzImageSize(std::string_view text) {
  const std::optional<quorvex::ImageSize> size = quorvex::ImageSize::parse(text);
  if (!size) return;
  FUZZ_CHECK(size->width >= quorvex::kMinImageSide && size->width <= quorvex::kMaxImageSide);
  FUZZ_CHECK(size->height >= quorvex::kMinImageSide && size->height <= quorvex::kMaxImageSide);
  std::size_t crosses = 0;
  for (const char c : text) {
    crosses += c == 'x' || c == 'X' ? 1 : 0;
    FUZZ_CHECK(c == 'x' || c == 'X' || (c >= '0' && c <= '9'));
  }
  FUZZ_CHECK(crosses == 1);
  FUZZ_CHECK(quorvex::ImageSize::parse(size->text()) == size);
}

// An address read has a port from 1 to 65535 and a host without blanks,
// brackets or slashes, and its text reads back to it.
void FuzzTncAddress(std::string_view text) {
  const std::optional<quorvex::TncAddress> address = quorvex::ParseTncAddress(text);
  if (!address) return;
  FUZZ_CHECK(address->port >= 1);
  FUZZ_CHECK(!address->host.empty());
  for (const char c : address->host)
    FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && c != '[' && c != ']' && c != '/' &&
               c != 0x7F);
  const std::optional<quorvex::TncAddress> again = quorvex::ParseTncAddress(address->text());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->host == address->host && again->port == address->port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      FuzzLimits(text);
      break;
    case 1:
      FuzzUtcText(text);
      break;
    case 2:
      FuzzRxTime(text);
      break;
    case 3:
      FuzzImageSize(text);
      break;
    default:
      FuzzTncAddress(text);
      break;
  }
  return 0;
}
