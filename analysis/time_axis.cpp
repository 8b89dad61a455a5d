#include "analysis/time_axis.h"

#include <cmath>
#include <cstdio>

#include "analysis/utc_time.h"

namespace quorvex {
namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;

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

std::string DateText(double time) {
  return FormatUtc(time).substr(0, 10);
}

}  // namespace

const std::vector<double>& TimeAxisSteps() {
  static const std::vector<double> steps = {
      1,         2,         5,          10,        15,        30,
      kMinute,   2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
      kHour,     2 * kHour, 3 * kHour,  6 * kHour, 12 * kHour, kDay,
      2 * kDay,  7 * kDay,  14 * kDay,  28 * kDay, 56 * kDay,  112 * kDay,
      364 * kDay};
  return steps;
}

TimeAxisPlan PlanTimeAxis(double t0, double t1, int width, int minSpacing) {
  TimeAxisPlan plan;
  if (!(t1 > t0) || width <= 0) return plan;
  const double maxTicks = std::max(1.0, static_cast<double>(width) / std::max(1, minSpacing));
  plan.step = TimeAxisSteps().back();
  for (const double step : TimeAxisSteps()) {
    if ((t1 - t0) / step <= maxTicks) {
      plan.step = step;
      break;
    }
  }
  for (double tick = std::ceil(t0 / plan.step) * plan.step; tick <= t1; tick += plan.step)
    plan.ticks.push_back({tick, Label(tick, plan.step)});
  const std::string first = DateText(t0);
  const std::string last = DateText(t1);
  plan.caption = first == last ? "UTC " + first : "UTC " + first + " to " + last;
  return plan;
}

}  // namespace quorvex
