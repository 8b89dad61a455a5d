#pragma once

// A plot's points as the web view draws them: per pixel column at most four
// records (the first, the smallest, the largest and the last, in time
// order), the nearest record outside each end of the range, and a break
// (a null) where the line crosses a gap between passes. The columns are
// filled either from the records of the range or from the plot summaries
// (plot_summaries.h); both give the same points.

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/plot_data.h"

namespace quorvex::serve {

// Records further apart than this lie in different passes.
inline constexpr std::int64_t kGapMs = static_cast<std::int64_t>(kGapSeconds * 1000);

// The span of a plot summary's bucket, from a multiple of it since 1970.
// Longer than a gap, so a gap may lie inside a bucket: a plot that reads the
// summaries has columns of whole buckets, at least as wide. An hour keeps
// a pass in one or two buckets, some 1 KB each, and leaves to the records
// only plots of less than an hour a column: a range of up to two months on
// a screen's width.
inline constexpr std::int64_t kSummaryBucketMs = 60 * 60 * 1000;

// The pixel columns of a plot: `columns` columns of `columnMs` each from
// `originMs` on. A range of at least a bucket per column gets columns of
// whole buckets (bucketAligned), which the summaries can fill; the first
// and last column may then reach beyond the range, whose records alone
// they hold.
struct PlotGrid {
  std::int64_t originMs = 0;
  std::int64_t columnMs = 1;
  int columns = 1;
  bool bucketAligned = false;

  int columnOf(std::int64_t timeMs) const {
    return static_cast<int>((timeMs - originMs) / columnMs);
  }
  // At most `width` columns covering fromMs..toMs (fromMs <= toMs), width
  // at least 1.
  static PlotGrid Of(std::int64_t fromMs, std::int64_t toMs, int width);
};

struct TimedValue {
  std::int64_t ms = 0;
  float value = 0;
  bool operator==(const TimedValue&) const = default;
};

// The records a column keeps: the first, the last, and the earliest of the
// smallest and of the largest values.
struct ColumnPicks {
  bool any = false;
  TimedValue first, last, min, max;

  // Records and column picks of later times, in time order.
  void add(TimedValue record);
  void add(const ColumnPicks& later);
};

// The points of one parameter's line: times, and values where a null
// breaks the line.
struct PlotTrace {
  std::vector<std::int64_t> t;
  std::vector<std::optional<float>> v;
};

// The line through `before` (the nearest record before the range), each
// column's picks in time order and `after`: a break between two
// neighbouring points more than a gap apart, halfway between them. Within
// a column (one pixel) the line is not broken.
PlotTrace TraceOf(const std::optional<TimedValue>& before, const std::vector<ColumnPicks>& columns,
                  const std::optional<TimedValue>& after);

}  // namespace quorvex::serve
