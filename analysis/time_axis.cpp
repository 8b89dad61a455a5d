#include "analysis/time_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "analysis/utc_time.h"

namespace quorvex {
namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr double kMeanYear = 365.2425 * kDay;
// Any run of whole calendar years is shorter than that many mean years by
// less than three days (the leap years' rounding), so steps chosen with this
// margin never bring two ticks closer than the spacing asked for.
constexpr double kYearsShortBy = 3 * kDay;

// Steps under a year, in seconds, smallest first.
constexpr double kSteps[] = {
    1,        2,           5,           10,           15,           30,
    kMinute,  2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour,    2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
    2 * kDay, 7 * kDay,    14 * kDay,   28 * kDay,    56 * kDay,    112 * kDay};

std::string Label(double time, double step) {
  const UtcParts p = SplitUtc(time);
  char text[32];
  if (step >= kDay) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  } else if (p.hour == 0 && p.minute == 0 && p.second == 0) {
    std::snprintf(text, sizeof text, "%02d-%02d", p.month, p.day);
  } else if (step < kMinute) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", p.hour, p.minute);
  }
  return text;
}

std::string YearLabel(std::int64_t year) {
  char text[32];
  std::snprintf(text, sizeof text, year < 0 ? "-%04lld" : "%04lld",
                static_cast<long long>(year < 0 ? -year : year));
  return text;
}

double YearStart(std::int64_t year) {
  return static_cast<double>(DaysFromCivil(static_cast<int>(year), 1, 1)) * kDay;
}

std::int64_t FloorToMultiple(std::int64_t value, std::int64_t step) {
  const std::int64_t quotient = value / step;
  return (quotient * step > value ? quotient - 1 : quotient) * step;
}

std::string DateText(double time) {
  const UtcParts p = SplitUtc(time);
  char text[16];
  std::snprintf(text, sizeof text, "-%02d-%02d", p.month, p.day);
  return YearLabel(p.year) + text;
}

}  // namespace

TimeAxisPlan PlanTimeAxis(double t0, double t1, int width, int minSpacing) {
  TimeAxisPlan plan;
  // Also false for NaN and for ranges beyond the calendar the axis counts in.
  if (!(t1 > t0) || width <= 0 || !(t0 >= -kTimeAxisLimit) || !(t1 <= kTimeAxisLimit)) return plan;
  const double range = t1 - t0;
  const double maxTicks = std::max(1.0, static_cast<double>(width) / std::max(1, minSpacing));
  for (const double step : kSteps) {
    if (range / step <= maxTicks) {
      plan.step = step;
      break;
    }
  }
  if (plan.step > 0) {
    for (double n = std::ceil(t0 / plan.step); n * plan.step <= t1; ++n)
      plan.ticks.push_back({n * plan.step, Label(n * plan.step, plan.step)});
  } else {
    // 1, 2, 5, 10, 20, 50 ... years; the limit on the range ends this well
    // before a million years.
    const auto fits = [&](std::int64_t years) {
      return range / (static_cast<double>(years) * kMeanYear - kYearsShortBy) <= maxTicks;
    };
    std::int64_t years = 1;
    for (std::int64_t power = 1; !fits(years); power *= 10) {
      for (const std::int64_t mantissa : {1, 2, 5}) {
        years = mantissa * power;
        if (fits(years)) break;
      }
    }
    plan.stepYears = static_cast<int>(years);
    plan.step = static_cast<double>(years) * kMeanYear;
    std::int64_t year = FloorToMultiple(SplitUtc(t0).year, years);
    if (YearStart(year) < t0) year += years;
    for (; YearStart(year) <= t1; year += years)
      plan.ticks.push_back({YearStart(year), YearLabel(year)});
  }
  const std::string first = DateText(t0);
  const std::string last = DateText(t1);
  plan.caption = first == last ? "UTC " + first : "UTC " + first + " to " + last;
  return plan;
}

}  // namespace quorvex
