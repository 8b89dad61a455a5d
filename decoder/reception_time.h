#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvex {

// Reception times as the program shows and writes them everywhere:
// "YYYY-MM-DD HH:MM:SS.mmm UTC".

// The text of a time given in milliseconds since 1970-01-01 00:00 UTC.
std::string FormatReceptionTime(std::int64_t millisecondsSinceEpoch);

// The computer's UTC clock now, in milliseconds since 1970-01-01 00:00 UTC.
std::int64_t UtcClockMilliseconds();

// Earliest and latest times that a binary timestamp frame may carry: the
// years 1990 to 2100, both included.
inline constexpr std::int64_t kBinaryTimestampFirst = 631152000000;  // 1990-01-01, ms
inline constexpr std::int64_t kBinaryTimestampEnd = 4133980800000;   // 2101-01-01, ms

// gr-satellites and SatNOGS flowgraphs mark the reception time with a frame
// of exactly 9 bytes: command byte 9, then the milliseconds since 1970 as a
// big-endian 64-bit count. Gives the reception time text of such a frame, or
// nothing when `frame` is not one or its time lies outside 1990 to 2100.
std::optional<std::string> BinaryTimestampText(std::span<const std::uint8_t> frame);

// The program's own logs write the time text of a timestamp frame as
// "... UTC;" early on. Where the first ";" among the 32 bytes at `text`
// follows "UTC", gives its place, which ends the time; else 0, and the text
// is to be searched the general way (for "UTC", then up to its first ";").
// One comparison of 32 bytes instead of two searches through the text.
inline std::size_t UsualTimeTextEnd(const char* text) {
#ifdef __SSE2__
  const __m128i semicolon = _mm_set1_epi8(';');
  const auto* bytes = reinterpret_cast<const __m128i*>(text);
  const auto low = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes), semicolon)));
  const auto high = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 1), semicolon)));
  const unsigned mask = low | high << 16;
  if (mask == 0) return 0;
  const auto end = static_cast<std::size_t>(__builtin_ctz(mask));
  return end >= 3 && std::memcmp(text + end - 3, "UTC", 3) == 0 ? end : 0;
#else
  (void)text;
  return 0;
#endif
}

// The reception time in the text of a timestamp frame: the text up to its
// first ";", when the text holds "UTC"; nothing when it does not.
inline std::optional<std::string_view> UtcTimeText(std::string_view text) {
  if (text.size() >= 32) {
    if (const std::size_t end = UsualTimeTextEnd(text.data()); end != 0) return text.substr(0, end);
  }
  if (text.find("UTC") == std::string_view::npos) return std::nullopt;
  return text.substr(0, text.find(';'));
}

}  // namespace quorvex
