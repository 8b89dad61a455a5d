/*
 * Turns doubles into the program's number texts with a decimal separator the caller chooses. The
 * fixed forms first try TryWriteFixed, which scales by 10 or 100, rounds in binary and writes the
 * digits straight into a stack buffer. They fall back to std::to_chars in fixed format when the
 * value is near a half, not below 1e12, not finite, or the separator is longer than one character.
 * FormatGeneral writes integral values below 1e15 as plain integers and uses 15 significant digits
 * otherwise. Every to_chars text passes through AppendWithSeparator.
 */
#include "decoder/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvex {
namespace {

void AppendWithSeparator(std::string& out, const char* first, const char* last,
                         std::string_view decimalSeparator) {
  for (const char* p = first; p != last; ++p) {
    // Swaps in the separator and raises the exponent letter: 1.5e+20 with "," becomes 1,5E+20.
    if (*p == '.')
      out.append(decimalSeparator);
    else
      out.push_back(*p == 'e' ? 'E' : *p);
  }
}

// The fast path of the fixed forms: scale and round in binary. The product is
// off the exact value by far less than 0.01 units, so whenever it lies clearly
// away from a half, its nearest integer is the exact value's nearest integer.
// Returns nullptr where the exact conversion is needed instead.
template <int kDecimals>
char* TryWriteFixed(char* out, double value, char decimalSeparator) {
  static_assert(kDecimals == 1 || kDecimals == 2);
  constexpr std::int64_t kScale = kDecimals == 1 ? 10 : 100;
  // The negated test also returns nullptr for NaN, since any comparison with NaN is false. Below
  // 1e12, the scaled units fit easily in int64.
  if (!(std::fabs(value) < 1e12)) return nullptr;
  const double scaled = value * static_cast<double>(kScale);
  const auto units = static_cast<std::int64_t>(scaled + (scaled >= 0 ? 0.5 : -0.5));
  // For example, 1.234 scales to about 123.4, so units is 123, off by 0.4, and the fast path is
  // kept. 2.345 scales to about 234.5, off by nearly 0.5, so to_chars decides the rounding
  // instead.
  if (!(std::fabs(scaled - static_cast<double>(units)) < 0.49)) return nullptr;
  const std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
  // The sign follows units, not value, so -0.001 rounds to units 0 and is written without a minus
  // sign.
  if (units < 0) *out++ = '-';
  out = WriteUnsigned(out, magnitude / kScale);
  *out++ = decimalSeparator;
  const auto fraction = static_cast<std::size_t>(magnitude % kScale);
  if (kDecimals == 2) {
    *out++ = kDigitPairs[fraction * 2];
    *out++ = kDigitPairs[fraction * 2 + 1];
  } else {
    *out++ = static_cast<char>('0' + fraction);
  }
  return out;
}

template <int kDecimals>
void AppendFixed(std::string& out, double value, std::string_view decimalSeparator) {
  // Large enough for the fixed text of the largest double: about 309 integer digits plus sign,
  // separator and decimals.
  char buffer[400];
  if (decimalSeparator.size() == 1) {
    if (char* end = TryWriteFixed<kDecimals>(buffer, value, decimalSeparator[0])) {
      out.append(buffer, end);
      return;
    }
  }
  // Near a half, huge, or a separator of several characters: exact decimal
  // conversion.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kDecimals);
  // On a conversion failure nothing is appended.
  if (ec != std::errc{}) return;
  const char* first = buffer;
  // to_chars writes "-0.00" for a small negative such as -0.001, so the minus is dropped when only
  // zeros and the point follow it.
  if (*first == '-' && std::all_of(first + 1, static_cast<const char*>(end),
                                   [](char c) { return c == '0' || c == '.'; }))
    ++first;  // no "-0.00"
  AppendWithSeparator(out, first, end, decimalSeparator);
}

}  // namespace

std::string FormatGeneral(double value, std::string_view decimalSeparator) {
  std::string text;
  // -0.0 compares equal to 0.0, so it lands here too.
  if (value == 0.0) return "0";  // also for -0
  // Below 1e15 an integral double converts exactly to uint64, so -12.0 becomes "-12" with no
  // exponent or decimals.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    if (value < 0) text.push_back('-');
    AppendUnsigned(text, static_cast<std::uint64_t>(std::fabs(value)));
    return text;
  }
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  if (ec == std::errc{}) AppendWithSeparator(text, buffer, end, decimalSeparator);
  return text;
}

std::string FormatFixed1(double value, std::string_view decimalSeparator) {
  std::string text;
  AppendFixed<1>(text, value, decimalSeparator);
  return text;
}

std::string FormatFixed2(double value, std::string_view decimalSeparator) {
  std::string text;
  AppendFixed<2>(text, value, decimalSeparator);
  return text;
}

void AppendFixed2(std::string& out, double value, std::string_view decimalSeparator) {
  AppendFixed<2>(out, value, decimalSeparator);
}

char* TryWriteFixed2(char* out, double value, char decimalSeparator) {
  return TryWriteFixed<2>(out, value, decimalSeparator);
}

std::string FormatShortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars reports a buffer that is too small through ec; the text then falls back to "0".
  return ec == std::errc{} ? std::string(buffer, end) : std::string("0");
}

}  // namespace quorvex
