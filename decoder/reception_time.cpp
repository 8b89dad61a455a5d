/*
 * Converts reception times between milliseconds since 1970 and the fixed "YYYY-MM-DD hh:mm:ss.mmm
 * UTC" text, and reads them from timestamp frames. Reading and writing both lean on times of one
 * log sharing a day: ReadFormattedReceptionTime caches the last date it parsed in each thread, and
 * ReceptionTimeTexts::format rewrites only the clock digits while a time stays in the day of its
 * last full text. A timestamp frame is tried as text first, then as the 9-byte binary form.
 */
#include "decoder/reception_time.h"

#include <chrono>

#include "base/utc_calendar.h"
#include "base/utc_time_text.h"
#include "decoder/frame_rules.h"

namespace quorvex {
namespace {

constexpr std::int64_t kDayMs = 86400000;

// Reads `count` digits at `at`; false where one is not a digit.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

void WriteTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string FormatReceptionTime(std::int64_t millisecondsSinceEpoch) {
  return FormatUtcMilliseconds(millisecondsSinceEpoch, 3) + " UTC";
}

std::string FormatReceptionTime(const ReceptionTime& time) {
  if (!time.text.empty()) return time.text;
  return time.ms ? FormatReceptionTime(*time.ms) : std::string();
}

void ReceptionTimeTexts::format(std::int64_t milliseconds) {
  lastMs_ = milliseconds;
  // Worked example: a clock of 45,296,789 ms gives hours 45296789 / 3600000 = 12, minutes 754 % 60
  // = 34, seconds 45296 % 60 = 56 and millisecond 789, written as "12:34:56.789" over the old
  // digits.
  if (milliseconds >= dayBegin_ && milliseconds < dayEnd_) {
    // "YYYY-MM-DD hh:mm:ss.mmm UTC": the date stays.
    const auto clock = static_cast<int>(milliseconds - dayBegin_);
    char* const text = last_.data();
    WriteTwoDigits(text + 11, clock / 3600000);
    WriteTwoDigits(text + 14, clock / 60000 % 60);
    WriteTwoDigits(text + 17, clock / 1000 % 60);
    const int millisecond = clock % 1000;
    text[20] = static_cast<char>('0' + millisecond / 100);
    WriteTwoDigits(text + 21, millisecond % 100);
    return;
  }
  last_ = FormatReceptionTime(milliseconds);
  // Division rounds toward zero, so a negative time is stepped down one day: -1 ms gives day -1
  // and dayBegin_ -86,400,000, not day 0.
  std::int64_t day = milliseconds / kDayMs;
  if (milliseconds % kDayMs < 0) --day;
  dayBegin_ = day * kDayMs;
  // Only a text of the usual width has its clock where the lines above write it.
  dayEnd_ = last_.size() == 27 ? dayBegin_ + kDayMs : dayBegin_;
}

std::optional<std::int64_t> ReadFormattedReceptionTime(std::string_view text) {
  // "YYYY-MM-DD hh:mm:ss.mmm UTC"
  //  0    5  8  11 14 17 20  24
  if (text.size() != 27 || text[10] != ' ' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || std::memcmp(text.data() + 23, " UTC", 4) != 0)
    return std::nullopt;
  // Times of one log mostly share their day: its date is read once.
  thread_local char lastDate[10] = {};
  thread_local std::int64_t lastDayMs = 0;
  // Only a date that differs from the cached one is checked and read, and only a valid one
  // replaces the cache, so a rejected text leaves the cache as it was.
  if (std::memcmp(text.data(), lastDate, 10) != 0) {
    int year = 0, month = 0, day = 0;
    if (text[4] != '-' || text[7] != '-' || !ReadDigits(text, 0, 4, year) ||
        !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day) || month < 1 || month > 12 ||
        day < 1 || day > DaysInMonth(year, month))
      return std::nullopt;
    lastDayMs = DaysFromCivil(year, month, day) * kDayMs;
    std::memcpy(lastDate, text.data(), 10);
  }
  // The clock's nine digits, each checked and read in one straight line.
  const auto digit = [&text](std::size_t at) { return static_cast<unsigned>(text[at] - '0'); };
  // A character below '0' turns into a large unsigned value, so the single test against 9 rejects
  // characters on both sides of the digits.
  const unsigned d[9] = {digit(11), digit(12), digit(14), digit(15), digit(17),
                         digit(18), digit(20), digit(21), digit(22)};
  for (const unsigned value : d)
    if (value > 9) return std::nullopt;
  const unsigned hour = d[0] * 10 + d[1];
  const unsigned minute = d[2] * 10 + d[3];
  const unsigned second = d[4] * 10 + d[5];
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Worked example: 12:34:56.789 gives (12 * 60 + 34) * 60 + 56 = 45,296 s, so the day's
  // milliseconds plus 45,296,789.
  return lastDayMs + ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} +
         (d[6] * 100 + d[7] * 10 + d[8]);
}

std::optional<std::int64_t> ReadReceptionTimeText(std::string_view text) {
  // The fixed-width check runs first; only a text it rejects goes to the general parser.
  if (const std::optional<std::int64_t> ms = ReadFormattedReceptionTime(text)) return ms;
  return ParseLeadingUtcTime(text);
}

void SetReceptionTimeText(ReceptionTime& time, std::string_view text) {
  // A formatted text needs no copy, since FormatReceptionTime(ms) gives it back; any other text is
  // kept even when no milliseconds can be read from it.
  time.ms = ReadFormattedReceptionTime(text);
  if (time.ms) {
    time.text.clear();
    return;
  }
  // A text of another form: rare, and kept as it came.
  time.text.assign(text);
  time.ms = ParseLeadingUtcTime(text);
}

std::int64_t UtcClockMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> BinaryTimestampMilliseconds(std::span<const std::uint8_t> frame) {
  if (frame.size() != 9 || frame[0] != kTimestampCommand) return std::nullopt;
  std::uint64_t count = 0;
  // The eight bytes after the command byte are read big-endian, the first one ending up highest.
  for (std::size_t i = 1; i < 9; ++i) count = count << 8 | frame[i];
  // Compared unsigned, so a count with its top bit set is out of range too.
  if (count < static_cast<std::uint64_t>(kBinaryTimestampFirst) ||
      count >= static_cast<std::uint64_t>(kBinaryTimestampEnd))
    return std::nullopt;
  return static_cast<std::int64_t>(count);
}

void ReadTimestampFrame(std::span<const std::uint8_t> head, std::size_t length,
                        ReceptionTime& time) {
  // A text holding "UTC" wins over the binary form; otherwise the old time is cleared, so a frame
  // with no usable time leaves the time unknown.
  if (const std::optional<std::string_view> text = UtcTimeText(TimeText(head, length))) {
    SetReceptionTimeText(time, *text);
    return;
  }
  time.text.clear();
  time.ms.reset();
  // The binary form is tried only when the whole frame is 9 bytes long and all of them are in
  // `head`.
  if (length == kBinaryTimeFrameLength && head.size() >= kBinaryTimeFrameLength)
    time.ms = BinaryTimestampMilliseconds(head.first(kBinaryTimeFrameLength));
}

}  // namespace quorvex
