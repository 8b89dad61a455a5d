#pragma once

// The program's one decimal writer: every whole number it writes (record
// numbers, value texts, counts in messages) is written here, two digits a
// step from a table, as fast writers do.

#include <cstdint>
#include <cstring>
#include <string>

namespace quorvex {

// "00" to "99": the two digits of n at 2 * n.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of `value`.
int CountDigits(std::uint64_t value);

// Writes the decimal digits of `value` at `out` (room for 20 characters) and
// returns their end.
char* WriteUnsigned(char* out, std::uint64_t value);

// WriteUnsigned with a minus sign before a negative value (room for 20).
char* WriteInteger(char* out, std::int64_t value);

// Appends the decimal digits of `value` to `out`.
void AppendUnsigned(std::string& out, std::uint64_t value);

// WriteUnsigned for the small numbers of the value tables: below 10^6 (a
// 16-bit reading times 10 at most) in 32-bit steps of two digits from the
// front, without counting the digits first; larger ones go the general way.
inline char* WriteSmallUnsigned(char* out, std::uint32_t value) {
  auto pair = [](char* at, std::uint32_t n) { std::memcpy(at, kDigitPairs + 2 * n, 2); };
  // The leading group of one or two digits, then whole pairs.
  auto lead = [&](std::uint32_t n) {
    if (n < 10) {
      *out++ = static_cast<char>('0' + n);
    } else {
      pair(out, n);
      out += 2;
    }
  };
  if (value >= 1000000) return WriteUnsigned(out, value);
  if (value < 100) {
    lead(value);
  } else if (value < 10000) {
    lead(value / 100);
    pair(out, value % 100);
    out += 2;
  } else {
    lead(value / 10000);
    const std::uint32_t rest = value % 10000;
    pair(out, rest / 100);
    pair(out + 2, rest % 100);
    out += 4;
  }
  return out;
}

}  // namespace quorvex
