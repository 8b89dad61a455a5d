#pragma once

// Ticks and labels of the plot's UTC time axis. The step adapts to the range
// shown: seconds for a minute, hours and minutes for a pass, dates for weeks.

#include <string>
#include <vector>

namespace quorvex {

struct TimeTick {
  double time = 0;  // seconds since 1970-01-01 UTC
  std::string label;
};

struct TimeAxisPlan {
  double step = 0;  // seconds between ticks
  std::vector<TimeTick> ticks;
  // Under the axis: "UTC" and the date or dates of the range.
  std::string caption;
};

// Steps a tick may take, in seconds, smallest first.
const std::vector<double>& TimeAxisSteps();

// Ticks at whole multiples of the step (days and weeks from midnight UTC)
// within [t0, t1], at most one per `minSpacing` pixels of `width`.
// Labels: "hh:mm:ss" for steps under a minute, "hh:mm" for steps under a
// day, with the date "MM-DD" instead at midnight, and "YYYY-MM-DD" for
// steps of a day or more.
TimeAxisPlan PlanTimeAxis(double t0, double t1, int width, int minSpacing = 90);

}  // namespace quorvex
