#include "archive/readers/time_text.h"

#include "base/utc_calendar.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

//   0123456789012345678
//   YYYY-MM-DD hh:mm:ss   (timeSeparator ':' or '-')
std::optional<std::int64_t> ParseTime(std::string_view text, char timeSeparator) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != ' ' && text[10] != 'T') || !Digits(text, 11, 2, hour) ||
      text[13] != timeSeparator || !Digits(text, 14, 2, minute) || text[16] != timeSeparator ||
      !Digits(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  std::size_t at = 19;
  int milliseconds = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
      if (digits < 3) milliseconds = milliseconds * 10 + (text[at] - '0');
      ++at, ++digits;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) milliseconds *= 10;
  }
  std::int64_t offsetMinutes = 0;
  const std::string_view rest = text.substr(at);
  if (rest == "Z" || rest == " UTC" || rest.empty()) {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int offsetHours = 0, offsetMinute = 0;
    if (!Digits(rest, 1, 2, offsetHours) || !Digits(rest, 4, 2, offsetMinute) ||
        offsetHours > 23 || offsetMinute > 59)
      return std::nullopt;
    offsetMinutes = (offsetHours * 60 + offsetMinute) * (rest[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second - offsetMinutes * 60;
  return seconds * 1000 + milliseconds;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) { return ParseTime(text, ':'); }

std::optional<std::int64_t> ParseFileNameTime(std::string_view text) {
  return text.size() == 19 ? ParseTime(text, '-') : std::nullopt;
}

std::optional<std::int64_t> ParseReceptionTime(std::string_view text, std::string* fault) {
  const std::optional<std::int64_t> time = ParseUtcTime(text);
  if (time && IsReceptionTime(*time)) return time;
  if (fault != nullptr)
    *fault = time ? "time " + QuotedExcerpt(text) + " outside " + kReceptionYears
                  : "no time " + QuotedExcerpt(text);
  return std::nullopt;
}

}  // namespace quorvex::archive
