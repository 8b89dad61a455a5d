#include "analysis/time_axis.h"

#include <gtest/gtest.h>

#include "analysis/utc_time.h"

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

struct TimeTextCase {
  const char* text;
  std::optional<double> rx;    // ParseRxTime
  std::optional<double> user;  // ParseUtcText
};

// 2017-07-11 is day 17358 after 1970-01-01.
constexpr double kDay = 17358.0 * 86400;

class TimeTextTest : public testing::TestWithParam<TimeTextCase> {};

TEST_P(TimeTextTest, ReadsReceptionAndTypedTimes) {
  const TimeTextCase& c = GetParam();
  const std::optional<double> rx = ParseRxTime(c.text);
  const std::optional<double> user = ParseUtcText(c.text);
  ASSERT_EQ(rx.has_value(), c.rx.has_value()) << c.text;
  ASSERT_EQ(user.has_value(), c.user.has_value()) << c.text;
  if (rx) {
    EXPECT_NEAR(*rx, *c.rx, 1e-6) << c.text;
  }
  if (user) {
    EXPECT_NEAR(*user, *c.user, 1e-6) << c.text;
  }
}

const std::optional<double> kNone;

INSTANTIATE_TEST_SUITE_P(
    Texts, TimeTextTest,
    testing::Values(
        TimeTextCase{"2017-07-11 12:34:56.789 UTC", kDay + 45296.789, kDay + 45296.789},
        TimeTextCase{"2017-07-11 12:34:56 UTC", kDay + 45296, kDay + 45296},
        TimeTextCase{"2017-07-11 12:34:56.789UTC", kDay + 45296.789, kDay + 45296.789},
        TimeTextCase{"2017-07-11T12:34:56Z", kNone, kDay + 45296},
        TimeTextCase{"2017-07-11 12:34", kNone, kDay + 45240},
        TimeTextCase{"2017-07-11", kNone, kDay},
        TimeTextCase{"1970-01-01 00:00:00 UTC", 0.0, 0.0},
        TimeTextCase{"2016-02-29 00:00:00 UTC", 16860.0 * 86400, 16860.0 * 86400},
        TimeTextCase{"2017-02-29 00:00:00 UTC", kNone, kNone},
        TimeTextCase{"2017-07-11 24:00:00 UTC", kNone, kNone},
        TimeTextCase{"2017-07-11 12:34:56.789", kNone, kDay + 45296.789},
        TimeTextCase{"12:34:56.789 UTC", kNone, kNone},
        TimeTextCase{"", kNone, kNone}));

TEST(FormatUtc, CutsToTheGivenDigits) {
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 3), "2017-07-11 12:34:56.789");
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 0), "2017-07-11 12:34:56");
  EXPECT_EQ(FormatUtc(kDay + 45296.789, 1), "2017-07-11 12:34:56.7");
  EXPECT_EQ(FormatUtc(-1, 0), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace quorvex
