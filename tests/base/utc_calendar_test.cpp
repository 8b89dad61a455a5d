// The calendar against the standard library's own (std::chrono), which
// shares no code with it, over the range of times the program meets and
// beyond, and the texts of a few times worked out by hand.

#include "base/utc_calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>

namespace quorvex {
namespace {

TEST(UtcCalendar, agreesWithTheStandardCalendarDayByDayAndMillisecond) {
  using namespace std::chrono;
  std::mt19937_64 random(7);
  // Years -2000 to 12000: before 1970 and far beyond any reception.
  const std::int64_t first = DaysFromCivil(-2000, 1, 1) * 86400000;
  const std::int64_t last = DaysFromCivil(12000, 1, 1) * 86400000;
  std::uniform_int_distribution<std::int64_t> anyTime(first, last);
  for (int n = 0; n < 200000; ++n) {
    const std::int64_t ms = n < 4 ? std::int64_t{n} - 2 : anyTime(random);
    const sys_time<milliseconds> time{milliseconds{ms}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    const UtcParts parts = SplitUtcMilliseconds(ms);
    ASSERT_EQ(parts.year, static_cast<int>(date.year())) << ms;
    ASSERT_EQ(parts.month, static_cast<int>(static_cast<unsigned>(date.month()))) << ms;
    ASSERT_EQ(parts.day, static_cast<int>(static_cast<unsigned>(date.day()))) << ms;
    ASSERT_EQ(parts.hour, clock.hours().count()) << ms;
    ASSERT_EQ(parts.minute, clock.minutes().count()) << ms;
    ASSERT_EQ(parts.second, clock.seconds().count()) << ms;
    ASSERT_EQ(parts.millisecond, clock.subseconds().count()) << ms;
    ASSERT_EQ(DaysFromCivil(parts.year, parts.month, parts.day), day.time_since_epoch().count());
  }
}

TEST(UtcCalendar, monthsHaveTheStandardCalendarsDays) {
  using namespace std::chrono;
  for (int y = -401; y <= 2401; ++y)
    for (unsigned m = 1; m <= 12; ++m) {
      const year_month_day_last end{year{y} / month{m} / last};
      ASSERT_EQ(DaysInMonth(y, static_cast<int>(m)), static_cast<int>(unsigned{end.day()}))
          << y << "-" << m;
    }
}

TEST(UtcCalendar, textsCutTheFractionToTheDigitsAsked) {
  const struct {
    std::int64_t ms;
    int digits;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01 00:00:00"},
      {1499776496789, 3, "2017-07-11 12:34:56.789"},
      {1499776496789, 1, "2017-07-11 12:34:56.7"},
      {1499776496789, 0, "2017-07-11 12:34:56"},
      {-1, 3, "1969-12-31 23:59:59.999"},
      {951782400000, 2, "2000-02-29 00:00:00.00"},  // a leap day of a year divisible by 400
      {253402300799999, 3, "9999-12-31 23:59:59.999"},
      // The ends of the range a time in milliseconds can hold.
      {std::numeric_limits<std::int64_t>::min(), 3, "-292275055-05-16 16:47:04.192"},
      {std::numeric_limits<std::int64_t>::max(), 3, "292278994-08-17 07:12:55.807"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtcMilliseconds(c.ms, c.digits), c.text) << c.ms;
}

}  // namespace
}  // namespace quorvex
