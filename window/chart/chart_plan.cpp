/*
 * Turns a record store into what one chart drawing shows. BuildChartPlan reads one parameter from
 * every record in row order and labels every division-th row, using LabelDivision and RowLabel.
 * PlanValueAxisTicks then uses the plan's values to choose how many marks the value axis gets and
 * how many decimals their labels show, both through StepDecimals.
 */
#include "window/chart/chart_plan.h"

#include <algorithm>
#include <cmath>

#include "decoder/parameter_catalogue.h"
#include "decoder/reception_time.h"

namespace quorvex {

int LabelDivision(std::int32_t recordCount) {
  // Zero or negative counts also give 1, so BuildChartPlan never takes a remainder by zero. 100
  // records give nearbyint(2.5) = 2.
  if (recordCount <= kRowsLabelledInFull) return 1;
  // nearbyint rounds an exact half to the even neighbour under the default
  // rounding mode.
  return static_cast<int>(std::nearbyint(static_cast<double>(recordCount) / kRowsLabelledInFull));
}

std::string RowLabel(const std::string& rxTime, std::int32_t row) {
  // "... 12:34:56.789 UTC": the clock time and its blank are the 13
  // characters before "UTC".
  constexpr std::size_t kClockLength = 13;
  constexpr std::size_t kLabelLength = 5;  // HH:MM
  if (!rxTime.empty()) {
    const std::size_t utc = rxTime.find("UTC");
    // The second test keeps the substring's start from going below zero.
    if (utc != std::string::npos && utc >= kClockLength)
      return rxTime.substr(utc - kClockLength, kLabelLength);
  }
  return std::to_string(row);
}

ChartPlan BuildChartPlan(const RecordStore& store, int parameter, ChartForm form) {
  ChartPlan plan;
  plan.form = form;
  plan.penWidth = form == ChartForm::Bars ? kBarOutlineWidth : kLineWidth;
  // An out-of-range parameter gives a plan with form and pen set but no values or labels.
  if (parameter < 0 || parameter >= kParameterCount) return plan;

  const std::int32_t count = store.recordCount();
  plan.division = LabelDivision(count);
  plan.values.reserve(count);
  plan.labels.reserve(count / plan.division + 1);
  for (std::int32_t row = 1; row <= count; ++row) {
    const TelemetryRecord& record = store.at(row);
    plan.values.push_back(record.values[parameter]);
    // With division 2, rows 1, 3, 5 and so on are labelled.
    if ((row - 1) % plan.division == 0) plan.labels.push_back({row, RowLabel(FormatReceptionTime(record.rxTime), row)});
  }
  return plan;
}

}  // namespace quorvex

namespace quorvex {

int StepDecimals(double step) {
  constexpr int kMostDecimals = 6;
  double scaled = std::fabs(step);
  for (int decimals = 0; decimals < kMostDecimals; ++decimals) {
    // The tolerance grows with the value, so rounding noise from multiplying by 10 still counts as
    // whole.
    if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) return decimals;
    scaled *= 10;
  }
  return kMostDecimals;
}

ValueAxisTicks PlanValueAxisTicks(const ChartPlan& plan, double low, double high, int tickCount) {
  ValueAxisTicks ticks;
  // At least two marks, so count - 1 below is never zero.
  ticks.count = std::max(tickCount, 2);
  const double range = high - low;
  const bool whole = std::all_of(plan.values.begin(), plan.values.end(),
                                 [](double value) { return value == std::floor(value); });
  // Counters and status bytes: the marks stand on whole numbers only, so no
  // label reads "2.5" or "1.0".
  if (whole && range > 0 && range == std::round(range)) {
    // Range 10 with 5 marks asked: 2.5 and 3.33 are not whole, so 3 marks with step 5 are kept. An
    // empty plan also counts as whole.
    for (int count = ticks.count; count >= 2; --count) {
      if (StepDecimals(range / (count - 1)) == 0) {
        ticks.count = count;
        break;
      }
    }
  }
  ticks.decimals = StepDecimals(range / (ticks.count - 1));
  return ticks;
}

}  // namespace quorvex
