#include "analysis/time_axis.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/utc_time.h"
#include "decoder/reception_time.h"
#include "tests/support/utc_time_cases.h"

namespace quorvex {
namespace {

double Utc(const char* text) {
  const std::optional<double> time = ParseUtcText(text);
  EXPECT_TRUE(time.has_value()) << text;
  return time.value_or(0);
}

struct AxisCase {
  const char* name;
  const char* from;
  const char* to;
  int width;
  double step;
  std::vector<std::string> labels;
  const char* caption;
};

class TimeAxisTest : public testing::TestWithParam<AxisCase> {};

TEST_P(TimeAxisTest, LabelsAdaptToTheRange) {
  const AxisCase& c = GetParam();
  const TimeAxisPlan plan = PlanTimeAxis(Utc(c.from), Utc(c.to), c.width, 90);
  EXPECT_EQ(plan.step, c.step);
  std::vector<std::string> labels;
  for (const TimeTick& tick : plan.ticks) labels.push_back(tick.label);
  EXPECT_EQ(labels, c.labels);
  EXPECT_EQ(plan.caption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TimeAxisTest,
    testing::Values(
        AxisCase{"AMinuteInSeconds", "2017-07-11 12:34:00", "2017-07-11 12:35:00", 900, 10,
                 {"12:34:00", "12:34:10", "12:34:20", "12:34:30", "12:34:40", "12:34:50",
                  "12:35:00"},
                 "UTC 2017-07-11"},
        AxisCase{"APassInMinutes", "2017-07-11 12:30:10", "2017-07-11 12:44:50", 540, 300,
                 {"12:35", "12:40"}, "UTC 2017-07-11"},
        AxisCase{"HoursOverMidnightShowTheDate", "2017-07-11 18:00", "2017-07-12 06:00", 450,
                 3 * 3600, {"18:00", "21:00", "07-12", "03:00", "06:00"},
                 "UTC 2017-07-11 to 2017-07-12"},
        AxisCase{"WeeksInDates", "2017-07-01", "2017-07-31", 400, 7 * 86400,
                 {"2017-07-06", "2017-07-13", "2017-07-20", "2017-07-27"},
                 "UTC 2017-07-01 to 2017-07-31"},
        AxisCase{"DaysInDates", "2017-07-01 06:00", "2017-07-04", 300, 86400,
                 {"2017-07-02", "2017-07-03", "2017-07-04"}, "UTC 2017-07-01 to 2017-07-04"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeAxis, EmptyRangeOrWidthGivesNoTicks) {
  EXPECT_TRUE(PlanTimeAxis(10, 10, 500).ticks.empty());
  EXPECT_TRUE(PlanTimeAxis(10, 20, 0).ticks.empty());
}

// Ranges from a minute to more than a century. Whatever the range, the labels
// must not run into each other: ticks at least the spacing apart, in order,
// each label its own; steps of years fall on 1 January of years divisible by
// the step. Where given, the ticks are checked against times worked out by
// hand (Unix times of 1 January as `date -u -d YYYY-01-01 +%s` prints them).
struct SpanCase {
  const char* name;
  const char* from;
  const char* to;
  int width;
  int stepYears;  // 0: a step in seconds
  std::vector<std::string> labels;  // empty: only the rules are checked
  std::vector<double> times;
};

class TimeAxisSpanTest : public testing::TestWithParam<SpanCase> {};

TEST_P(TimeAxisSpanTest, LabelsNeverCrowd) {
  const SpanCase& c = GetParam();
  constexpr int kSpacing = 90;
  const double t0 = Utc(c.from);
  const double t1 = Utc(c.to);
  const TimeAxisPlan plan = PlanTimeAxis(t0, t1, c.width, kSpacing);
  EXPECT_EQ(plan.stepYears, c.stepYears);
  ASSERT_GE(plan.ticks.size(), 2u);
  EXPECT_LE(plan.ticks.size(), static_cast<std::size_t>(c.width / kSpacing + 1));
  std::set<std::string> labels;
  for (std::size_t i = 0; i < plan.ticks.size(); ++i) {
    const TimeTick& tick = plan.ticks[i];
    EXPECT_GE(tick.time, t0);
    EXPECT_LE(tick.time, t1);
    EXPECT_TRUE(labels.insert(tick.label).second) << "label twice: " << tick.label;
    if (i > 0) {
      const double pixels = (tick.time - plan.ticks[i - 1].time) / (t1 - t0) * c.width;
      EXPECT_GE(pixels, kSpacing) << tick.label;
    }
    if (c.stepYears > 0) {
      EXPECT_EQ(FormatUtc(tick.time), tick.label + "-01-01 00:00:00");
      EXPECT_EQ(std::stoi(tick.label) % c.stepYears, 0) << tick.label;
    }
  }
  if (!c.labels.empty()) {
    std::vector<std::string> actual;
    for (const TimeTick& tick : plan.ticks) actual.push_back(tick.label);
    EXPECT_EQ(actual, c.labels);
  }
  if (!c.times.empty()) {
    std::vector<double> actual;
    for (const TimeTick& tick : plan.ticks) actual.push_back(tick.time);
    EXPECT_EQ(actual, c.times);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, TimeAxisSpanTest,
    testing::Values(
        SpanCase{"AMinute", "2017-07-11 12:34:00", "2017-07-11 12:35:00", 600, 0, {}, {}},
        SpanCase{"ADay", "2017-07-11", "2017-07-12", 900, 0,
                 {"07-11", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00",
                  "07-12"},
                 {}},
        SpanCase{"AMonth", "2017-07-01", "2017-08-01", 900, 0, {}, {}},
        SpanCase{"AYear", "2017-01-01", "2018-01-01", 900, 0, {}, {}},
        SpanCase{"FiveYears", "2014-03-01", "2019-03-01", 900, 1,
                 {"2015", "2016", "2017", "2018", "2019"}, {}},
        SpanCase{"ThirtyYears", "1995-06-15", "2025-06-15", 600, 5,
                 {"2000", "2005", "2010", "2015", "2020", "2025"}, {}},
        SpanCase{"ThirtyYearsWide", "1995-06-15", "2025-06-15", 1800, 2, {}, {}},
        SpanCase{"ACenturyAndThirtyYears", "1970-01-01", "2100-01-01", 900, 20,
                 {"1980", "2000", "2020", "2040", "2060", "2080", "2100"},
                 {315532800, 946684800, 1577836800, 2208988800, 2840140800, 3471292800,
                  4102444800}},
        SpanCase{"ACenturyAndThirtyYearsNarrow", "1970-01-01", "2100-01-01", 200, 100,
                 {"2000", "2100"}, {946684800, 4102444800}},
        SpanCase{"EveryTypedYear", "0000-01-01", "9999-12-31", 1000, 1000,
                 {"0000", "1000", "2000", "3000", "4000", "5000", "6000", "7000", "8000", "9000"},
                 {-62167219200, -30610224000, 946684800, 32503680000, 64060588800, 95617584000,
                  127174492800, 158731488000, 190288396800, 221845392000}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window zooms out without bound; far beyond any calendar date the axis
// gives up rather than counting ticks of a step too small for the doubles.
TEST(TimeAxis, RangesBeyondTheCalendarGiveNoTicks) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [t0, t1] : std::vector<std::pair<double, double>>{
           {-1e300, 1e300}, {0, inf}, {-inf, 0}, {nan, 1}, {0, nan}, {-1e14, 0}, {0, 1e14}}) {
    const TimeAxisPlan plan = PlanTimeAxis(t0, t1, 900);
    EXPECT_TRUE(plan.ticks.empty()) << t0 << " " << t1;
  }
}

struct TimeTextCase {
  const char* text;
  std::optional<double> seconds;  // ParseUtcText
};

// 2017-07-11 is day 17358 after 1970-01-01.
constexpr double kDay = 17358.0 * 86400;

class TimeTextTest : public testing::TestWithParam<TimeTextCase> {};

// The plot's typed times in seconds, as the grammar's milliseconds give them.
TEST_P(TimeTextTest, ReadsTypedTimesInSeconds) {
  const TimeTextCase& c = GetParam();
  const std::optional<double> seconds = ParseUtcText(c.text);
  ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
  if (seconds) {
    EXPECT_NEAR(*seconds, *c.seconds, 1e-6) << c.text;
  }
}

const std::optional<double> kNone;

INSTANTIATE_TEST_SUITE_P(
    Texts, TimeTextTest,
    testing::Values(
        TimeTextCase{"2017-07-11 12:34:56.789 UTC", kDay + 45296.789},
        TimeTextCase{"2017-07-11 12:34:56 UTC", kDay + 45296},
        TimeTextCase{"2017-07-11 12:34:56.789UTC", kDay + 45296.789},
        TimeTextCase{"2017-07-11T12:34:56Z", kDay + 45296},
        TimeTextCase{"2017-07-11 12:34", kDay + 45240},
        TimeTextCase{"2017-07-11", kDay},
        TimeTextCase{"1970-01-01 00:00:00 UTC", 0.0},
        TimeTextCase{"2016-02-29 00:00:00 UTC", 16860.0 * 86400},
        TimeTextCase{"2017-02-29 00:00:00 UTC", kNone},
        TimeTextCase{"2017-07-11 24:00:00 UTC", kNone},
        TimeTextCase{"2017-07-11 12:34:56.789", kDay + 45296.789},
        TimeTextCase{"12:34:56.789 UTC", kNone},
        TimeTextCase{"0000-01-01 00:00:00 UTC", -62167219200.0},
        TimeTextCase{"9999-12-31 23:59:59.999 UTC", 253402300799.999},
        // Rounds to 10000-01-01 as a double, a year no time text can show;
        // the grammar cuts it to its millisecond first.
        TimeTextCase{"9999-12-31 23:59:59.99999 UTC", 253402300799.999},
        TimeTextCase{"", kNone}));

// The plot's time of a frame whose timestamp text is not the formatter's:
// the one time the table gives that text, in seconds, or no place at all.
TEST(TimeTextTest, PlotsTimestampTextsAtTheTimeTheyStandFor) {
  for (const testsupport::TimestampText& c : testsupport::kTimestampTexts) {
    const std::optional<double> seconds = ReceptionSeconds(ReceptionTimeOfText(c.text));
    ASSERT_EQ(seconds.has_value(), c.utc.has_value()) << c.text;
    if (seconds) {
      EXPECT_NEAR(*seconds, static_cast<double>(testsupport::MillisecondsOf(*c.utc)) / 1000, 1e-6)
          << c.text;
    }
  }
}

// A time in milliseconds gives the plot the very double it has always drawn
// for the time's text: its whole seconds, then the digits of the fraction
// summed one by one (a tenth, a hundredth, a thousandth).
struct MillisecondsCase {
  const char* what;
  std::int64_t ms;
};

void PrintTo(const MillisecondsCase& c, std::ostream* out) { *out << c.what; }

class ReceptionSecondsTest : public testing::TestWithParam<MillisecondsCase> {};

// The reception-time text's time, and the two seconds around `ms`, each of
// its 1000 milliseconds: every fraction's sum of digits is compared.
TEST_P(ReceptionSecondsTest, GivesTheTimeOfTheTextBitForBit) {
  const std::int64_t ms = GetParam().ms;
  const std::int64_t from = ms >= std::numeric_limits<std::int64_t>::min() + 1000 ? ms - 1000 : ms;
  const std::int64_t to = ms <= std::numeric_limits<std::int64_t>::max() - 1000 ? ms + 1000 : ms;
  for (std::int64_t m = from;; ++m) {
    const std::string text = FormatReceptionTime(m);
    std::optional<double> expected;
    // Only texts of a four-digit year were drawn.
    if (text[0] != '-' && text[4] == '-') {
      double fraction = 0;
      double scale = 0.1;
      for (int digit = 20; digit < 23; ++digit, scale /= 10) fraction += (text[digit] - '0') * scale;
      expected = static_cast<double>((m - (m % 1000 + 1000) % 1000) / 1000) + fraction;
    }
    const std::optional<double> time = ReceptionSeconds(m);
    ASSERT_EQ(time.has_value(), expected.has_value()) << GetParam().what << ": " << text;
    if (time) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*time), std::bit_cast<std::uint64_t>(*expected))
          << GetParam().what << ": " << text;
    }
    if (m == to) break;
  }
}

// Milliseconds of UTC dates.
std::int64_t Ms(int year, int month, int day, std::int64_t msOfDay = 0) {
  return DaysFromCivil(year, month, day) * 86400000 + msOfDay;
}

INSTANTIATE_TEST_SUITE_P(
    EdgeTimes, ReceptionSecondsTest,
    testing::Values(
        MillisecondsCase{"1970", 0}, MillisecondsCase{"a second before 1970", -1000},
        MillisecondsCase{"1969-12-31 23:59:59.999", -1},
        MillisecondsCase{"a day and a half before 1970", -129600000},
        MillisecondsCase{"1900-03-01 (no leap day)", Ms(1900, 3, 1)},
        MillisecondsCase{"2000-02-29", Ms(2000, 2, 29)},
        MillisecondsCase{"2016-02-29 23:59:59.999", Ms(2016, 2, 29, 86399999)},
        MillisecondsCase{"2017-07-11 12:34:56.789", Ms(2017, 7, 11, 45296789)},
        MillisecondsCase{"2038-01-19 (32-bit seconds end)", 2147483647000},
        MillisecondsCase{"year 0", Ms(0, 1, 1)},
        MillisecondsCase{"0000-02-29", Ms(0, 2, 29)},
        MillisecondsCase{"the end of year 9999 (largest text)", Ms(10000, 1, 1)},
        MillisecondsCase{"9999-12-31 12:00", Ms(9999, 12, 31, 43200000)},
        MillisecondsCase{"negative years", Ms(-1, 6, 1)},
        MillisecondsCase{"five-digit years", Ms(10000, 6, 1)},
        MillisecondsCase{"earliest", std::numeric_limits<std::int64_t>::min()},
        MillisecondsCase{"latest", std::numeric_limits<std::int64_t>::max()}));

TEST(FormatUtc, CutsToTheGivenDigits) {
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 3), "2017-07-11 12:34:56.789");
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 0), "2017-07-11 12:34:56");
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 1), "2017-07-11 12:34:56.7");
  EXPECT_EQ(FormatUtc(-1, 0), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace quorvex
