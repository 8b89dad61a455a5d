#pragma once

// Ticks and labels of the plot's UTC time axis. The step adapts to the range
// shown: seconds for a minute, hours and minutes for a pass, dates for weeks,
// calendar years for years and centuries.

#include <string>
#include <vector>

namespace quorvex {

struct TimeTick {
  double time = 0;  // seconds since 1970-01-01 UTC
  std::string label;
};

struct TimeAxisPlan {
  // Seconds between ticks; for steps of whole years, the years' mean length.
  double step = 0;
  // Whole years between ticks (on 1 January), or 0 for a step in seconds.
  int stepYears = 0;
  std::vector<TimeTick> ticks;
  // Under the axis: "UTC" and the date or dates of the range.
  std::string caption;
};

// The axis plans ticks only for times this far from 1970 (about 317,000
// years either way); a range reaching beyond gets neither ticks nor dates.
inline constexpr double kTimeAxisLimit = 1e13;  // seconds

// Ticks within [t0, t1], at most one per `minSpacing` pixels of `width`. Steps
// under a year fall on whole multiples of the step (days and weeks from
// midnight UTC); steps of 1, 2 or 5 times a power of ten years fall on
// 1 January of the years divisible by the step.
// Labels: "hh:mm:ss" for steps under a minute, "hh:mm" for steps under a
// day, with the date "MM-DD" instead at midnight, "YYYY-MM-DD" for steps of
// a day or more and "YYYY" for steps of years.
TimeAxisPlan PlanTimeAxis(double t0, double t1, int width, int minSpacing = 90);

}  // namespace quorvex
