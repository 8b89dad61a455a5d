#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/record_store.h"

namespace quorvex {

enum class ChartForm { Bars, Line };

// Pen widths in pixels. The bar outline is the thinnest line the screen
// draws; the line of the line chart is about 2 pixels (30 twips).
inline constexpr double kBarOutlineWidth = 1.0;
inline constexpr double kLineWidth = 2.0;

// Up to this many rows every row carries a label and a tick.
inline constexpr std::int32_t kRowsLabelledInFull = 40;

struct ChartRowLabel {
  std::int32_t row = 0;  // 1-based, the record's position
  std::string text;      // Latin-1, from the record's reception time
};

// Everything one drawing of the chart shows: one series with one row per
// record. It is computed afresh for every drawing, so nothing of an earlier
// drawing carries over.
struct ChartPlan {
  ChartForm form = ChartForm::Bars;
  double penWidth = kBarOutlineWidth;
  std::vector<double> values;  // row r holds values[r - 1]
  // A label and a tick stand on every division-th row, starting at row 1.
  int division = 1;
  std::vector<ChartRowLabel> labels;

  std::int32_t rowCount() const { return static_cast<std::int32_t>(values.size()); }
};

// Where row `row` (1-based) of `rowCount` stands across the chart, from 0
// at the left end to 1 at the right: at the middle of its part,
// (row - 0.5) / rowCount. The range stays the same from one drawing to the
// next: a new range would lay the whole chart out at once, and once more when
// control returns to the event loop.
inline double RowX(std::int32_t row, std::int32_t rowCount) {
  return (row - 0.5) / (rowCount > 1 ? rowCount : 1);
}

// The row nearest to `x` across the chart, as RowX places them; it may lie
// outside 1 to `rowCount`.
inline int RowAtX(double x, std::int32_t rowCount) {
  return static_cast<int>(std::lround(x * (rowCount > 1 ? rowCount : 1) - 0.5)) + 1;
}

// Rows between two labels: 1 up to 40 records, otherwise recordCount / 40
// rounded half to even, which keeps about 40 labels along the axis.
int LabelDivision(std::int32_t recordCount);

// A row's label: HH:MM, the five characters 13 before the first "UTC" of the
// reception time; the row's position when the time is empty or gives no
// such place.
std::string RowLabel(const std::string& rxTime, std::int32_t row);

// The marks of the value axis over `low` to `high`: how many, and the
// decimals of their labels. Values that are all whole numbers get whole
// steps and labels without decimals; otherwise a label has as many
// decimals as the step between marks needs.
struct ValueAxisTicks {
  int count = 5;
  int decimals = 0;
};
ValueAxisTicks PlanValueAxisTicks(const ChartPlan& plan, double low, double high, int tickCount);

// The decimals that show `step` exactly (at most 6): 0 for 2, 1 for 2.5,
// 2 for 0.25.
int StepDecimals(double step);

// The chart of parameter `parameter` (0 to 40) over records 1 to recordCount.
ChartPlan BuildChartPlan(const RecordStore& store, int parameter, ChartForm form);

}  // namespace quorvex
