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

// A record's reception time, kept as milliseconds since 1970-01-01 00:00 UTC
// from where it is born to where it is written. A timestamp frame's text
// that is not the formatter's form of a time ("2024-01-01 12:00:00 UTC",
// words behind it, "xx UTC") is shown and written as it came, so such a
// text is kept beside the milliseconds read from it, if any.
struct ReceptionTime {
  std::optional<std::int64_t> ms;
  std::string text;  // "" unless the frame's text is not FormatReceptionTime(ms)

  static ReceptionTime At(std::int64_t milliseconds) { return {milliseconds, {}}; }
  bool known() const { return ms.has_value() || !text.empty(); }
  void clear() {
    ms.reset();
    text.clear();
  }
  bool operator==(const ReceptionTime&) const = default;
};

// The text a reception time is shown and written as: its own text where it
// came with one, else the formatter's text of its milliseconds, else "".
std::string FormatReceptionTime(const ReceptionTime& time);

// The texts of reception times for a writer of many records, which mostly
// share a time or its day: the last text is kept and only its clock part
// written again for a new time of the same day.
class ReceptionTimeTexts {
 public:
  std::string_view of(const ReceptionTime& time) {
    if (!time.text.empty()) return time.text;
    if (!time.ms) return std::string_view("");  // an empty text that still points somewhere
    if (*time.ms != lastMs_ || last_.empty()) format(*time.ms);
    return last_;
  }

 private:
  void format(std::int64_t milliseconds);

  std::string last_;
  std::int64_t lastMs_ = 0;
  std::int64_t dayBegin_ = 0;  // ms of last_'s day, 0:00 and 24:00
  std::int64_t dayEnd_ = 0;
};

// The milliseconds of a text that is exactly FormatReceptionTime's form of
// a time; nothing for any other text. A check of fixed width: the time text
// of every timestamp frame the program writes goes through it.
std::optional<std::int64_t> ReadFormattedReceptionTime(std::string_view text);

// The milliseconds of a timestamp frame's time text: the formatter's form
// by the check of fixed width, any other by base's ParseLeadingUtcTime (the
// one grammar of times, "UTC" behind the time, anything after it). Nothing
// for a text without such a time.
std::optional<std::int64_t> ReadReceptionTimeText(std::string_view text);

// Makes `time` the reception time of a timestamp frame's time text: the
// milliseconds alone where the text is the formatter's, else the text and
// what ReadReceptionTimeText reads from it.
void SetReceptionTimeText(ReceptionTime& time, std::string_view text);
inline ReceptionTime ReceptionTimeOfText(std::string_view text) {
  ReceptionTime time;
  SetReceptionTimeText(time, text);
  return time;
}

// The computer's UTC clock now, in milliseconds since 1970-01-01 00:00 UTC.
std::int64_t UtcClockMilliseconds();

// Earliest and latest times that a binary timestamp frame may carry: the
// years 1990 to 2100, both included.
inline constexpr std::int64_t kBinaryTimestampFirst = 631152000000;  // 1990-01-01, ms
inline constexpr std::int64_t kBinaryTimestampEnd = 4133980800000;   // 2101-01-01, ms

// gr-satellites and SatNOGS flowgraphs mark the reception time with a frame
// of exactly 9 bytes: command byte 9, then the milliseconds since 1970 as a
// big-endian 64-bit count. Gives the milliseconds of such a frame, or
// nothing when `frame` is not one or its time lies outside 1990 to 2100.
std::optional<std::int64_t> BinaryTimestampMilliseconds(std::span<const std::uint8_t> frame);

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

// The timestamp rule of every reader of KISS logs and streams: the reception
// time a timestamp frame of `length` bytes (its first bytes in `head`,
// command byte first) gives. Its text up to ";" when it holds "UTC"
// (UtcTimeText), else the binary form of exactly 9 bytes, else no time.
void ReadTimestampFrame(std::span<const std::uint8_t> head, std::size_t length,
                        ReceptionTime& time);

}  // namespace quorvex
