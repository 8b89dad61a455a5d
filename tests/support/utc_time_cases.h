#pragma once

// The grammar of typed times as one table: the texts every reader of a
// typed time takes, with the UTC time each stands for, and the texts all of
// them refuse. The grammar's own test, every command that takes a time and
// the window's time fields run the same table. The times are worked out by
// the standard library's calendar (std::chrono), which shares no code with
// the program's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvex::testsupport {

// A UTC time by its parts.
struct UtcClock {
  int year, month, day, hour = 0, minute = 0, second = 0, millisecond = 0;
};

inline std::int64_t MillisecondsOf(const UtcClock& t) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{t.year} / t.month / t.day};
  return duration_cast<milliseconds>(date.time_since_epoch()).count() +
         ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

struct TakenTime {
  const char* text;
  UtcClock utc;
};

// clang-format off
inline const std::vector<TakenTime> kTakenTimes = {
    // A date, a minute, a second, a fraction; blank or 'T'.
    {"2024-03-05",                       {2024, 3, 5}},
    {"2024-03-05 06:07",                 {2024, 3, 5, 6, 7}},
    {"2024-03-05 06:07:08",              {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05T06:07:08",              {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05T06:07",                 {2024, 3, 5, 6, 7}},
    {"2024-03-05 06:07:08.9",            {2024, 3, 5, 6, 7, 8, 900}},
    {"2024-03-05 06:07:08.123",          {2024, 3, 5, 6, 7, 8, 123}},
    // Digits behind the millisecond are cut, not rounded.
    {"2024-03-05 06:07:08.9999",         {2024, 3, 5, 6, 7, 8, 999}},
    {"2024-03-05T06:07:08.123456789",    {2024, 3, 5, 6, 7, 8, 123}},
    // UTC said in words: "Z", "UTC", with or without blanks.
    {"2024-03-05T06:07:08Z",             {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05 06:07:08 Z",            {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05 06:07:08.123 UTC",      {2024, 3, 5, 6, 7, 8, 123}},  // the logs' own form
    {"2024-03-05 06:07:08UTC",           {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05 06:07 UTC",             {2024, 3, 5, 6, 7}},
    {"2024-03-05Z",                      {2024, 3, 5}},
    {"2024-03-05 UTC",                   {2024, 3, 5}},
    // Offsets move the time to UTC: +hh:mm, +hhmm, +hh, either sign.
    {"2024-03-05T08:07:08+02:00",        {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05 01:07:08.5-05:00",      {2024, 3, 5, 6, 7, 8, 500}},
    {"2024-03-05T11:37:08+0530",         {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05T08:07+02",              {2024, 3, 5, 6, 7}},
    {"2024-03-05 08:07:08 +02:00",       {2024, 3, 5, 6, 7, 8}},
    {"2024-03-05 00:30+01:00",           {2024, 3, 4, 23, 30}},  // the day before in UTC
    {"2024-03-04 23:30-00:30",           {2024, 3, 5}},
    // Blanks around the time.
    {"  2024-03-05 06:07:08\t",          {2024, 3, 5, 6, 7, 8}},
    // Leap days and the ends of the years with four digits.
    {"2024-02-29",                       {2024, 2, 29}},
    {"2000-02-29 12:00",                 {2000, 2, 29, 12}},
    {"1970-01-01",                       {1970, 1, 1}},
    {"1969-12-31 23:59:59.999",          {1969, 12, 31, 23, 59, 59, 999}},
    {"0000-01-01 00:00:00",              {0, 1, 1}},
    {"9999-12-31 23:59:59.999",          {9999, 12, 31, 23, 59, 59, 999}},
};

inline const std::vector<const char*> kRefusedTimes = {
    "yesterday",
    "12:00",
    "2024-3-5",
    "24-03-05",
    "2024/03/05",
    "20240305",
    "2023-02-29",                  // no leap day
    "1900-02-29",                  // no leap day in a century not divisible by 400
    "2024-13-01",
    "2024-00-10",
    "2024-04-31",
    "2024-03-05 24:00",
    "2024-03-05 06:60",
    "2024-03-05 06:07:60",         // no leap seconds
    "2024-03-05 6:07",
    "2024-03-05 06",
    "2024-03-05 06:07:08.",
    "2024-03-05 06:07.5",          // a fraction belongs to the seconds
    "2024-03-05T",
    "2024-03-05 06:07:08 PST",
    "2024-03-05 06:07:08 utc",
    "2024-03-05 06:07:08z",
    "2024-03-05 06:07Z UTC",
    "2024-03-05 06:07 UTC+02:00",
    "2024-03-05+02:00",            // an offset belongs to a clock time
    "2024-03-05 06:07+2",
    "2024-03-05 06:07+02:0",
    "2024-03-05 06:07+020",
    "2024-03-05 06:07+24:00",
    "2024-03-05 06:07+02:60",
    "2024-03-05 06:07:08 x",
    "0000-01-01 00:30+01:00",      // an offset moves it before the year 0000
    "9999-12-31 23:30-01:00",      // or beyond 9999
    "   ",
};

// The time texts of timestamp frames that are not the formatter's own form,
// with the one time each stands for, or none: the grammar above, closed by
// "UTC", with anything behind it. The decoder (for the plot and push) and
// the archive's KISS reader read them alike; the archive then keeps only
// the years 1970 to 2199. Each text holds "UTC" and no ';', as the time
// text of a timestamp frame does.
struct TimestampText {
  const char* text;
  std::optional<UtcClock> utc;
};

inline const std::vector<TimestampText> kTimestampTexts = {
    {"2024-01-01 12:00:00 UTC",                     UtcClock{2024, 1, 1, 12}},
    {"2024-01-01 12:00:00.5 UTC",                   UtcClock{2024, 1, 1, 12, 0, 0, 500}},
    {"2024-01-01 12:00:00.123456 UTC",              UtcClock{2024, 1, 1, 12, 0, 0, 123}},  // cut
    {"2024-01-01 12:00:00.9999 UTC",                UtcClock{2024, 1, 1, 12, 0, 0, 999}},
    {"2024-01-01 12:00:00.123UTC",                  UtcClock{2024, 1, 1, 12, 0, 0, 123}},
    {"  2024-01-01 12:00:00.123\tUTC",              UtcClock{2024, 1, 1, 12, 0, 0, 123}},
    {"2024-01-01 12:00 UTC",                        UtcClock{2024, 1, 1, 12}},
    {"2024-01-01T12:00:00.250 UTC",                 UtcClock{2024, 1, 1, 12, 0, 0, 250}},
    {"2024-01-01T12:00 UTC",                        UtcClock{2024, 1, 1, 12}},
    {"2024-01-01 UTC",                              UtcClock{2024, 1, 1}},
    // Whatever stands behind "UTC" is not read.
    {"2024-01-01 12:00:00.123 UTC trailing words",  UtcClock{2024, 1, 1, 12, 0, 0, 123}},
    {"2024-01-01 12:00:00 UTC 437.5 MHz",           UtcClock{2024, 1, 1, 12}},
    {"2024-01-01 12:00:00.000 UTCx",                UtcClock{2024, 1, 1, 12}},
    {"2024-02-29 23:59:59.999 UTC (GPS)",           UtcClock{2024, 2, 29, 23, 59, 59, 999}},
    // The ends of the archive's years and of the four-digit years.
    {"1970-01-01 00:00:00 UTC",                     UtcClock{1970, 1, 1}},
    {"2199-12-31 23:59:59.9999 UTC",                UtcClock{2199, 12, 31, 23, 59, 59, 999}},
    {"1969-12-31 23:59:59.999 UTC 1969",            UtcClock{1969, 12, 31, 23, 59, 59, 999}},
    {"2200-01-01 00:00 UTC",                        UtcClock{2200, 1, 1}},
    {"0000-01-01 00:00:00 UTC",                     UtcClock{0, 1, 1}},
    {"9999-12-31 23:59:59.9999 UTC",                UtcClock{9999, 12, 31, 23, 59, 59, 999}},
    // No time.
    {"xx UTC",                                      std::nullopt},
    {"12:00 UTC",                                   std::nullopt},
    {"Tue 2024-01-01 12:00:00.000 UTC",             std::nullopt},
    {"2023-02-29 00:00:00.000 UTC",                 std::nullopt},
    {"2024-04-31 00:00:00.000 UTC",                 std::nullopt},
    {"2024-13-01 00:00:00.000 UTC",                 std::nullopt},
    {"2024-01-01 24:00:00.000 UTC",                 std::nullopt},
    {"2024-01-01 12:60:00.000 UTC",                 std::nullopt},
    {"2024-01-01 12:00:60 UTC",                     std::nullopt},  // no leap seconds
    {"2024-01-01 12:00:00. UTC",                    std::nullopt},
    {"2024-01-01 12:00.5 UTC",                      std::nullopt},
    {"2024-01-01 6:00 UTC",                         std::nullopt},
    {"2024-01-01 12 UTC",                           std::nullopt},
    {"2024-01-01  12:00:00 UTC",                    std::nullopt},
    {"2024-01-01 12:00:00 PST UTC",                 std::nullopt},
    {"2024-01-01T12:00:00Z UTC",                    std::nullopt},  // "UTC" closes the time
    {"2024-01-01T14:00:00+02:00 UTC",               std::nullopt},
    {"2024-01-01 14:00:00 UTC+02:00",               std::nullopt},  // an offset is not left unread
    {"2024-01-01 07:00:00 UTC-5",                   std::nullopt},
};
// clang-format on

}  // namespace quorvex::testsupport
