#include "base/utc_time_text.h"

#include "base/utc_calendar.h"

namespace quorvex {
namespace {

// The times with a four-digit year, which the program's one formatter
// writes back.
constexpr std::int64_t kFirstMs = -62167219200000;  // 0000-01-01 00:00 UTC
constexpr std::int64_t kEndMs = 253402300800000;    // 10000-01-01 00:00 UTC

// Reads a text from its start to its end.
class TimeCursor {
 public:
  explicit TimeCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool atDigit(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() && text_[pos_ + ahead] >= '0' && text_[pos_ + ahead] <= '9';
  }

  bool take(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Exactly `count` digits.
  bool number(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (!atDigit()) return false;
      value = value * 10 + (text_[pos_] - '0');
    }
    return true;
  }

  // One digit or more, the first three as milliseconds, the rest cut.
  bool fraction(int& milliseconds) {
    if (!atDigit()) return false;
    milliseconds = 0;
    int digits = 0;
    for (; atDigit(); ++pos_, ++digits)
      if (digits < 3) milliseconds = milliseconds * 10 + (text_[pos_] - '0');
    for (; digits < 3; ++digits) milliseconds *= 10;
    return true;
  }

  bool atSign() const { return at('+') || at('-'); }

  void skipBlanks() {
    while (at(' ') || at('\t')) ++pos_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct DateAndClock {
  std::int64_t ms = 0;  // as written, before any offset
  bool clock = false;   // a clock time follows the date
};

//   YYYY-MM-DD[(' '|'T')hh<s>mm[<s>ss[.f…]]]   with <s> the clock's separator
std::optional<DateAndClock> ReadDateAndClock(TimeCursor& text, char clockSeparator) {
  int year = 0, month = 0, day = 0;
  if (!text.number(4, year) || !text.take('-') || !text.number(2, month) || !text.take('-') ||
      !text.number(2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  DateAndClock read;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
  // A blank followed by anything but a digit belongs to the zone.
  if ((text.at(' ') || text.at('T')) && text.atDigit(1)) {
    text.take(text.at(' ') ? ' ' : 'T');
    read.clock = true;
    if (!text.number(2, hour) || !text.take(clockSeparator) || !text.number(2, minute))
      return std::nullopt;
    if (text.take(clockSeparator)) {
      if (!text.number(2, second)) return std::nullopt;
      if (text.take('.') && !text.fraction(milliseconds)) return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  read.ms = DaysFromCivil(year, month, day) * 86400000 +
            ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + milliseconds;
  return read;
}

// An offset from UTC, +hh:mm, +hhmm or +hh (or '-'), in minutes east.
std::optional<int> ReadOffset(TimeCursor& text) {
  const bool east = text.at('+');
  if (!text.take('+') && !text.take('-')) return std::nullopt;
  int hours = 0, minutes = 0;
  if (!text.number(2, hours)) return std::nullopt;
  if (text.take(':') || text.atDigit()) {
    if (!text.number(2, minutes)) return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return (hours * 60 + minutes) * (east ? 1 : -1);
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  TimeCursor cursor(text);
  cursor.skipBlanks();
  const std::optional<DateAndClock> read = ReadDateAndClock(cursor, ':');
  if (!read) return std::nullopt;
  std::int64_t ms = read->ms;
  cursor.skipBlanks();
  if (!cursor.take('Z') && !cursor.take("UTC") && read->clock && cursor.atSign()) {
    const std::optional<int> offset = ReadOffset(cursor);
    if (!offset) return std::nullopt;
    ms -= std::int64_t{*offset} * 60000;
  }
  cursor.skipBlanks();
  if (!cursor.atEnd() || ms < kFirstMs || ms >= kEndMs) return std::nullopt;
  return ms;
}

std::optional<std::int64_t> ParseFileNameTime(std::string_view text) {
  // The date (10), the separator and hh-mm-ss (9): nothing else fits.
  if (text.size() != 19) return std::nullopt;
  TimeCursor cursor(text);
  const std::optional<DateAndClock> read = ReadDateAndClock(cursor, '-');
  if (!read || !cursor.atEnd()) return std::nullopt;
  return read->ms;
}

std::optional<std::int64_t> ParseLeadingUtcTime(std::string_view text) {
  TimeCursor cursor(text);
  cursor.skipBlanks();
  const std::optional<DateAndClock> read = ReadDateAndClock(cursor, ':');
  if (!read) return std::nullopt;
  cursor.skipBlanks();
  // Without an offset the time stays within the years 0000 to 9999.
  if (!cursor.take("UTC") || cursor.atSign()) return std::nullopt;
  return read->ms;
}

}  // namespace quorvex
