/*
 * Holds the plot's data as per-parameter columns and answers drawing queries on them.
 * PlotColumnsSink numbers every record in decoding order and appends those with a usable reception
 * time; the second half of a large log fills its own columns, which joinHalves appends behind the
 * first. finish must follow the last append: it stable-sorts every column into time order and
 * builds a min/max summary per block of kSummaryBlock values, which valueRange reads. For drawing,
 * TimeMapping maps times to pixel columns, DecimateTrace reduces a window to one min/max entry per
 * pixel column, UnbrokenRuns splits ranges at gaps, and GroupPanelsByUnit groups parameters by
 * unit.
 */
#include "analysis/plot_data.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

#include "analysis/utc_time.h"

namespace quorvex {

// The first value sets both ends; after that the ends only widen.
void ValueRange::add(float value) {
  if (empty) {
    min = max = value;
    empty = false;
  } else {
    min = std::min(min, value);
    max = std::max(max, value);
  }
}

void ValueRange::add(const ValueRange& other) {
  // Adding the other range's two ends is enough, because every value of it lies between them; an
  // empty range adds nothing.
  if (other.empty) return;
  add(other.min);
  add(other.max);
}

PlotParameters PlotParametersOf(std::span<const int> parameters) {
  PlotParameters set;
  for (const int p : parameters)
    if (p >= 0 && p < kParameterCount) set.set(static_cast<std::size_t>(p));
  return set;
}

PlotColumns::PlotColumns(PlotParameters parameters) : parameters_(parameters) {
  // held_ mirrors the bitset in catalogue order, so appends, reserves and sorts loop only over the
  // columns that are kept.
  for (int p = 0; p < kParameterCount; ++p)
    if (holds(p)) held_.push_back(p);
}

std::size_t PlotColumns::lowerBound(double time) const {
  return static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), time) -
                                  times_.begin());
}

std::size_t PlotColumns::upperBound(double time) const {
  return static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), time) -
                                  times_.begin());
}

ValueRange PlotColumns::valueRange(int parameter, std::size_t first, std::size_t last) const {
  ValueRange range;
  const std::vector<float>& values = values_[static_cast<std::size_t>(parameter)];
  const std::vector<ValueRange>& summary = summary_[static_cast<std::size_t>(parameter)];
  last = std::min(last, values.size());
  // Values before the first block border are read one by one, then whole blocks come from the
  // summary, then the tail is read one by one. With first 10 and last 200, records 10..63 are read
  // singly, blocks 1 and 2 cover 64..191, and 192..199 are read singly. Blocks the summary lacks,
  // such as a partial last block or any block before finish, are read singly too. A column not
  // held is empty, so last clamps to 0 and the range stays empty.
  std::size_t i = first;
  for (; i < last && i % kSummaryBlock != 0; ++i) range.add(values[i]);
  for (; i + kSummaryBlock <= last && i / kSummaryBlock < summary.size(); i += kSummaryBlock)
    range.add(summary[i / kSummaryBlock]);
  for (; i < last; ++i) range.add(values[i]);
  return range;
}

std::size_t PlotColumns::memoryBytes() const {
  // Capacity rather than size counts the room that reserve made too.
  std::size_t bytes = times_.capacity() * sizeof(double) +
                      positions_.capacity() * sizeof(std::uint32_t);
  for (const auto& column : values_) bytes += column.capacity() * sizeof(float);
  for (const auto& column : summary_) bytes += column.capacity() * sizeof(ValueRange);
  return bytes;
}

void PlotColumns::reserve(std::size_t records) {
  times_.reserve(records);
  positions_.reserve(records);
  for (const int p : held_) values_[static_cast<std::size_t>(p)].reserve(records);
}

void PlotColumns::appendTimeAndPosition(double time, std::uint32_t position) {
  times_.push_back(time);
  positions_.push_back(position);
}

void PlotColumns::append(double time, std::uint32_t position,
                         const std::array<double, kParameterCount>& values) {
  appendTimeAndPosition(time, position);
  for (const int p : held_) {
    const auto i = static_cast<std::size_t>(p);
    // Decoded doubles are narrowed to float, the same width the frame path stores.
    values_[i].push_back(static_cast<float>(values[i]));
  }
}

void PlotColumns::append(double time, std::uint32_t position, TelemetryBytes frame) {
  appendTimeAndPosition(time, position);
  for (const int p : held_)
    values_[static_cast<std::size_t>(p)].push_back(static_cast<float>(TelemetryValue(p, frame)));
}

bool PlotColumns::adoptColumns(PlotColumns&& other) {
  // Whole-vector comparison proves the same records in the same order; on a mismatch nothing is
  // touched.
  if (other.times_ != times_ || other.positions_ != positions_) return false;
  // Columns of other's parameters replace this one's; parameters held only here stay as they are.
  for (const int p : other.held_) {
    const auto i = static_cast<std::size_t>(p);
    values_[i] = std::move(other.values_[i]);
    summary_[i] = std::move(other.summary_[i]);
    parameters_.set(i);
  }
  // held_ is rebuilt from the bitset, so it keeps catalogue order and has no duplicate after a
  // parameter is adopted that was already held.
  held_.clear();
  for (int p = 0; p < kParameterCount; ++p)
    if (holds(p)) held_.push_back(p);
  return true;
}

void PlotColumns::dropColumn(int parameter) {
  // A parameter that is not held, or an index out of range, leaves everything as it is.
  if (!holds(parameter)) return;
  const auto i = static_cast<std::size_t>(parameter);
  parameters_.reset(i);
  held_.erase(std::find(held_.begin(), held_.end(), parameter));
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<float>().swap(values_[i]);
  std::vector<ValueRange>().swap(summary_[i]);
}

void PlotColumns::appendColumns(PlotColumns&& later, std::uint32_t positionOffset) {
  // The later records are numbered after these: with an offset of 1000, positions 1, 2, … become
  // 1001, 1002, ….
  for (std::uint32_t& position : later.positions_) position += positionOffset;
  // One column at a time, each half let go as soon as it is copied, so that
  // the memory held at once grows by one column only.
  auto join = [](auto& column, auto& more) {
    std::remove_reference_t<decltype(column)> joined;
    joined.reserve(column.size() + more.size());
    joined.insert(joined.end(), column.begin(), column.end());
    std::remove_reference_t<decltype(column)>().swap(column);
    joined.insert(joined.end(), more.begin(), more.end());
    std::remove_reference_t<decltype(more)>().swap(more);
    column = std::move(joined);
  };
  join(times_, later.times_);
  join(positions_, later.positions_);
  // Only the parameters this object holds are joined; columns of any other parameter in later are
  // not taken. Summaries are not joined; finish builds them afresh.
  for (const int p : held_) {
    const auto i = static_cast<std::size_t>(p);
    join(values_[i], later.values_[i]);
  }
  recordsWithoutTime_ += later.recordsWithoutTime_;
  later.recordsWithoutTime_ = 0;
}

void PlotColumns::finish() {
  // Logs of a set may come in any time order, and receivers' clocks jump;
  // the columns are put into time order once, with a stable sort so that
  // records of one time keep their decoding order.
  if (!std::is_sorted(times_.begin(), times_.end())) {
    // An index permutation is sorted rather than the records themselves, so that every column
    // follows the one order.
    std::vector<std::uint32_t> order(times_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return times_[a] < times_[b]; });
    auto reorder = [&order](auto& column) {
      // The copy only gives a vector of the right size, which the permutation then fills; for a
      // moment each column is held twice.
      auto sorted = column;
      for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = column[order[i]];
      column = std::move(sorted);
    };
    reorder(times_);
    reorder(positions_);
    for (const int p : held_) reorder(values_[static_cast<std::size_t>(p)]);
  }
  times_.shrink_to_fit();
  positions_.shrink_to_fit();
  for (const int held : held_) {
    const auto p = static_cast<std::size_t>(held);
    const std::vector<float>& values = values_[p];
    values_[p].shrink_to_fit();
    std::vector<ValueRange>& summary = summary_[p];
    // The summary covers whole blocks only: 200 values give 3 blocks for 0..191, and valueRange
    // reads the last 8 singly. assign clears any older summary first, so a second finish rebuilds
    // it.
    summary.assign(values.size() / kSummaryBlock, ValueRange{});
    for (std::size_t b = 0; b < summary.size(); ++b)
      for (std::size_t i = b * kSummaryBlock; i < (b + 1) * kSummaryBlock; ++i)
        summary[b].add(values[i]);
  }
}

void PlotColumnsSink::recordComplete(const TelemetryRecord& record) {
  // Records without a usable time are counted too, so positions match the store's numbering.
  ++position_;
  const std::optional<double> time = ReceptionSeconds(record.rxTime);
  if (time)
    columns_.append(*time, position_, record.values);
  else
    columns_.addRecordWithoutTime();
}

PlotColumnsSink::~PlotColumnsSink() = default;

RecordSink& PlotColumnsSink::secondHalf(std::uint64_t bytes) {
  // Bytes divided by the fewest bytes a record can take gives an upper bound on the records.
  return secondHalfOfRecords(bytes / kLeastLogBytesPerRecord);
}

PlotColumnsSink& PlotColumnsSink::secondHalfOfRecords(std::uint64_t records) {
  secondColumns_ = std::make_unique<PlotColumns>(columns_.parameters());
  // Room that is never written takes no memory; the columns do not grow and
  // copy themselves on the way.
  secondColumns_->reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(records, kMostReservedRecords)));
  // second_ writes into *secondColumns_, so the columns are made first and outlive the sink.
  second_ = std::make_unique<PlotColumnsSink>(*secondColumns_);
  return *second_;
}

void PlotColumnsSink::joinHalves() {
  if (second_ == nullptr) return;
  // The second half's count is read before its sink is let go; its positions run from 1, so
  // position_ is their offset.
  const std::uint64_t records = second_->records();
  columns_.appendColumns(std::move(*secondColumns_), position_);
  position_ += static_cast<std::uint32_t>(records);
  // The sink goes before the columns it refers to.
  second_.reset();
  secondColumns_.reset();
}

void PlotColumnsSink::addFrame(const ReceptionTime& rxTime, TelemetryBytes frame) {
  addAt(ReceptionSeconds(rxTime), frame);
}

void PlotColumnsSink::addFrame(std::int64_t timeMs, TelemetryBytes frame) {
  addAt(ReceptionSeconds(timeMs), frame);
}

void PlotColumnsSink::addAt(std::optional<double> time, TelemetryBytes frame) {
  ++position_;
  if (time)
    columns_.append(*time, position_, frame);
  else
    columns_.addRecordWithoutTime();
}

// With times 0, 10, 400 and 410, and begin 0 and end 4, the 390 s step exceeds kGapSeconds, which
// gives runs {0,2} and {2,4}. An empty range gives no runs. gapAfter is called only when i + 1 <
// end, so it never reads past the range.
std::vector<Run> UnbrokenRuns(const PlotColumns& columns, std::size_t begin, std::size_t end) {
  std::vector<Run> runs;
  std::size_t first = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (i + 1 == end || columns.gapAfter(i)) {
      runs.push_back({first, i + 1});
      first = i + 1;
    }
  }
  return runs;
}

int TimeMapping::column(double time) const {
  // With t0 0, t1 100 and width 50, time 37 maps to 18.5 and so to column 18, while time 100 maps
  // to 50 and is clamped to 49, so t1 falls in the last column.
  const double position = (time - t0) / (t1 - t0) * width;
  if (time >= t0 && time <= t1) return std::clamp(static_cast<int>(std::floor(position)), 0, width - 1);
  // Far outside the range only the side matters.
  return static_cast<int>(std::clamp(std::floor(position), -1e9, 1e9));
}

double TimeMapping::x(double time) const {
  if (time >= t0 && time <= t1) return column(time);
  // Outside the range x runs on continuously: with the mapping above, time 110 gives 54.5.
  return (time - t0) / (t1 - t0) * width - 0.5;
}

std::vector<PixelColumn> DecimateTrace(const PlotColumns& columns, int parameter,
                                       const TimeMapping& mapping) {
  std::vector<PixelColumn> trace;
  // An empty set or a parameter that is not held gives an empty trace.
  if (columns.empty() || !columns.holds(parameter)) return trace;
  const std::vector<double>& times = columns.times();
  const std::vector<float>& values = columns.values(parameter);
  std::size_t begin = columns.lowerBound(mapping.t0);
  std::size_t end = columns.upperBound(mapping.t1);
  // One record beyond each edge lets the line run out of the picture.
  const std::size_t outerBegin = begin > 0 ? begin - 1 : begin;
  const std::size_t outerEnd = end < columns.size() ? end + 1 : end;
  // Room for one entry per pixel column plus the two records outside the range.
  trace.reserve(static_cast<std::size_t>(mapping.width) + 2);

  auto addSingle = [&](std::size_t i) {
    PixelColumn column;
    column.x = mapping.x(times[i]);
    column.first = i;
    column.last = i + 1;
    column.min = column.max = values[i];
    // An entry joins the one before only when that entry ended right at i and no gap lies between
    // i - 1 and i. Because that last index is at least 1, i - 1 never wraps below zero.
    column.joinsPrevious = !trace.empty() && trace.back().last == i && !columns.gapAfter(i - 1);
    trace.push_back(column);
  };

  if (outerBegin < begin) addSingle(outerBegin);
  std::size_t i = begin;
  while (i < end) {
    const int pixel = mapping.column(times[i]);
    // The records of this pixel column end where the next column's time begins.
    std::size_t next;
    // The last pixel column takes every remaining record, which includes records at exactly t1.
    if (pixel >= mapping.width - 1) {
      next = end;
    } else {
      // The time at which the next pixel column begins: with the mapping above, pixel 18 ends at
      // 38.
      const double columnEnd = mapping.t0 + (mapping.t1 - mapping.t0) * (pixel + 1) / mapping.width;
      // At least one record is taken, so the loop always moves on.
      next = std::max(i + 1, std::min(end, columns.lowerBound(columnEnd)));
      // Rounding at the border may leave a record whose column is still this one.
      while (next < end && mapping.column(times[next]) <= pixel) ++next;
      while (next > i + 1 && mapping.column(times[next - 1]) > pixel) --next;
    }
    PixelColumn column;
    column.x = pixel;
    column.first = i;
    column.last = next;
    // Long pixel columns get their min and max largely from the summary blocks.
    const ValueRange range = columns.valueRange(parameter, i, next);
    column.min = range.min;
    column.max = range.max;
    column.joinsPrevious = !trace.empty() && trace.back().last == i && !columns.gapAfter(i - 1);
    trace.push_back(column);
    i = next;
  }
  // A record after t1 exists only when end < outerEnd; it is drawn at its continuous x.
  if (end < outerEnd) addSingle(end);
  return trace;
}

std::vector<PanelPlan> GroupPanelsByUnit(std::span<const int> parameters) {
  // Marking the choices in an array drops duplicates and puts the parameters in catalogue order.
  std::array<bool, kParameterCount> chosen{};
  for (const int p : parameters)
    if (p >= 0 && p < kParameterCount) chosen[static_cast<std::size_t>(p)] = true;
  std::vector<PanelPlan> panels;
  for (int p = 0; p < kParameterCount; ++p) {
    if (!chosen[static_cast<std::size_t>(p)]) continue;
    const std::string_view unit = ParameterCatalogue::unit(p);
    auto panel = std::find_if(panels.begin(), panels.end(),
                              [unit](const PanelPlan& plan) { return plan.unit == unit; });
    // A unit not seen before opens a new panel at the end, so panels follow the order of each
    // unit's first chosen parameter.
    if (panel == panels.end())
      panels.push_back({std::string(unit), {p}});
    else
      panel->parameters.push_back(p);
  }
  return panels;
}

}  // namespace quorvex
