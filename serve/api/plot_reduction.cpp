/*
 * Maps a time range onto pixel columns, reduces each column to at most four records, and joins the
 * columns into one line with breaks at gaps. PlotGrid::Of picks either whole-bucket columns, which
 * the summaries can fill, or plain columns of the range. ColumnPicks takes records or other picks
 * in time order. TraceOf sorts each column's picks by time, drops repeats, and puts a null halfway
 * across each gap wider than kGapMs.
 */
#include "serve/api/plot_reduction.h"

#include <algorithm>
#include <array>

namespace quorvex::serve {
namespace {

// Rounds toward negative infinity, so a time before 1970 falls in the bucket that starts at or
// before it: -1 / 3,600,000 truncates to 0 and is corrected to -1.
std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Correct only for positive a and b; the callers pass spans of at least 1 ms and widths of at
// least 1.
std::int64_t CeilDivide(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

PlotGrid PlotGrid::Of(std::int64_t fromMs, std::int64_t toMs, int width) {
  PlotGrid grid;
  const std::int64_t span = toMs - fromMs + 1;
  // Example with width 2, fromMs 30 min and toMs one ms short of 3 h 30 min: span 3 h ≥ 2 h,
  // origin 0, covered 3.5 h, columnMs 1 h × ceil(3.5/2) = 2 h, columns ceil(3.5/2) = 2.
  if (span >= kSummaryBucketMs * width) {
    // Whole buckets from the bucket of fromMs on; as the origin moves back
    // by less than a bucket, the columns widen so that `width` still cover
    // the range.
    grid.originMs = FloorDivide(fromMs, kSummaryBucketMs) * kSummaryBucketMs;
    const std::int64_t covered = toMs - grid.originMs + 1;
    grid.columnMs = kSummaryBucketMs * CeilDivide(covered, kSummaryBucketMs * width);
    grid.columns = static_cast<int>(CeilDivide(covered, grid.columnMs));
    grid.bucketAligned = true;
  } else {
    grid.originMs = fromMs;
    // There can be fewer columns than width: a span of 9 ms with width 4 gives columnMs 3 and 3
    // columns.
    grid.columnMs = CeilDivide(span, width);
    grid.columns = static_cast<int>(CeilDivide(span, grid.columnMs));
  }
  return grid;
}

void ColumnPicks::add(TimedValue record) {
  // The first record fills all four picks; later ones replace min or max only on a strict
  // comparison, so the earliest of equal extremes stays.
  if (!any) {
    any = true;
    first = last = min = max = record;
    return;
  }
  last = record;
  if (record.value < min.value) min = record;
  if (record.value > max.value) max = record;
}

void ColumnPicks::add(const ColumnPicks& later) {
  if (!later.any) return;
  if (!any) {
    *this = later;
    return;
  }
  // `first` stays our own; `last` comes from the later picks, and ties again keep the earlier
  // extreme.
  last = later.last;
  if (later.min.value < min.value) min = later.min;
  if (later.max.value > max.value) max = later.max;
}

PlotTrace TraceOf(const std::optional<TimedValue>& before, const std::vector<ColumnPicks>& columns,
                  const std::optional<TimedValue>& after) {
  PlotTrace trace;
  std::optional<std::int64_t> previous;
  auto add = [&](TimedValue point) {
    // Example: points at 1,000 and 9,000 ms more than kGapMs apart get a null at 5,000 between
    // them.
    if (previous && point.ms - *previous > kGapMs) {
      trace.t.push_back(*previous + (point.ms - *previous) / 2);
      trace.v.push_back(std::nullopt);
    }
    trace.t.push_back(point.ms);
    trace.v.push_back(point.value);
    previous = point.ms;
  };
  if (before) add(*before);
  for (const ColumnPicks& column : columns) {
    if (!column.any) continue;
    std::array<TimedValue, 4> points{column.first, column.min, column.max, column.last};
    // The sort is stable, so records at the same time keep the order first, min, max, last.
    std::stable_sort(points.begin(), points.end(),
                     [](const TimedValue& a, const TimedValue& b) { return a.ms < b.ms; });
    for (std::size_t i = 0; i < points.size(); ++i) {
      // A record picked twice (the first that is also the smallest) is one
      // point.
      if (std::find(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(i), points[i]) ==
          points.begin() + static_cast<std::ptrdiff_t>(i))
        add(points[i]);
    }
  }
  if (after) add(*after);
  return trace;
}

}  // namespace quorvex::serve
