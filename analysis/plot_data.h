#pragma once

// The data behind an analysis plot: per-parameter columns of reception time
// and value, kept apart from the 41-value records so that a million records
// stay small and quick to draw, with a min/max summary built once per load.
// Only the parameters that are drawn are kept: a whole mission of ten
// million records takes some 25 bytes a record with three of them.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/parameter_catalogue.h"

namespace quorvex {

// Records further apart than this belong to different passes; the plot's
// line is broken between them.
inline constexpr double kGapSeconds = 5 * 60;

// The fewest bytes a telemetry record takes in a log: its frame and one
// FEND. Room for a log's records is made by it, as an upper bound.
inline constexpr std::uint64_t kLeastLogBytesPerRecord = kTelemetryFrameMinLength + 1;

// The most records room is made for at once: larger sets grow as they come.
inline constexpr std::uint64_t kMostReservedRecords = 1 << 24;

// Records per block of the min/max summary.
inline constexpr std::size_t kSummaryBlock = 64;

struct ValueRange {
  float min = 0;
  float max = 0;
  bool empty = true;
  void add(float value);
  void add(const ValueRange& other);
};

// A set of parameters by catalogue index.
using PlotParameters = std::bitset<kParameterCount>;

// The set of the given indices; indices outside 0..40 are dropped.
PlotParameters PlotParametersOf(std::span<const int> parameters);

// The records that have a usable reception time, in time order (records of
// the same time keep their decoding order), with the values of the
// parameters the columns hold.
class PlotColumns {
 public:
  // Columns of all 41 parameters.
  PlotColumns() : PlotColumns(PlotParameters().set()) {}
  // Columns of `parameters` only; the others have no values.
  explicit PlotColumns(PlotParameters parameters);

  std::size_t size() const { return times_.size(); }
  bool empty() const { return times_.empty(); }

  // Seconds since 1970-01-01 UTC, ascending.
  const std::vector<double>& times() const { return times_; }
  // The record's position in decoding order, from 1 (records without a
  // usable time count too, so it is the position in the main window's store).
  const std::vector<std::uint32_t>& positions() const { return positions_; }
  // The values of `parameter`, one per record; empty when the columns do
  // not hold that parameter.
  const std::vector<float>& values(int parameter) const {
    return values_[static_cast<std::size_t>(parameter)];
  }
  const PlotParameters& parameters() const { return parameters_; }
  bool holds(int parameter) const {
    return parameter >= 0 && parameter < kParameterCount &&
           parameters_.test(static_cast<std::size_t>(parameter));
  }
  // Telemetry records left out for want of a usable reception time.
  std::uint64_t recordsWithoutTime() const { return recordsWithoutTime_; }

  // Whether the line breaks between record i and record i + 1.
  bool gapAfter(std::size_t i) const { return times_[i + 1] - times_[i] > kGapSeconds; }

  // Index of the first record at or after `time`, and behind the last at or
  // before it.
  std::size_t lowerBound(double time) const;
  std::size_t upperBound(double time) const;

  // Smallest and largest value of records [first, last) of `parameter`,
  // from the summary where whole blocks lie inside the range.
  ValueRange valueRange(int parameter, std::size_t first, std::size_t last) const;

  // Bytes held by the columns and the summary.
  std::size_t memoryBytes() const;

  // For building: add a record, then finish once. A record's values come
  // either decoded or straight from its telemetry frame's bytes; both give
  // the same floats.
  void append(double time, std::uint32_t position, const std::array<double, kParameterCount>& values);
  void append(double time, std::uint32_t position, TelemetryBytes frame);
  void addRecordWithoutTime() { ++recordsWithoutTime_; }
  void finish();
  void reserve(std::size_t records);

  // Takes over the columns of `other`'s parameters, finished columns of the
  // same records loaded again for more parameters. True when `other` holds
  // the very same records (times and positions); otherwise nothing changes,
  // as the source changed in between.
  bool adoptColumns(PlotColumns&& other);
  // Lets go of the values of `parameter`.
  void dropColumn(int parameter);
  // Appends the unfinished columns `later` of the same parameters, records
  // decoded after these, their positions behind `positionOffset`; `later`
  // is left empty. Each column is copied once into one of its final size.
  void appendColumns(PlotColumns&& later, std::uint32_t positionOffset);

 private:
  void appendTimeAndPosition(double time, std::uint32_t position);

  PlotParameters parameters_;
  std::vector<int> held_;  // the indices of parameters_, in catalogue order
  std::vector<double> times_;
  std::vector<std::uint32_t> positions_;
  std::array<std::vector<float>, kParameterCount> values_;
  std::array<std::vector<ValueRange>, kParameterCount> summary_;
  std::uint64_t recordsWithoutTime_ = 0;
};

// A record sink that fills plot columns; call finish() on the columns when
// the last log is done. Telemetry frames are taken before they become
// records: only the values the columns hold are read, from the frame's
// bytes. Decoded records (the store's) go in through recordComplete, frames
// from elsewhere (an archive) through addFrame; all three number the records
// in one sequence.
//
// A large log may be decoded in two halves at once: the second half fills
// columns of its own, joined behind these when both are done.
class PlotColumnsSink : public SplitRecordSink {
 public:
  explicit PlotColumnsSink(PlotColumns& columns) : columns_(columns) {}
  ~PlotColumnsSink() override;
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override;
  bool takeTelemetryFrame(const ReaderState& state) override {
    addFrame(state.rxTime, TelemetryBytesOf(state));
    return true;
  }
  // A telemetry frame received at `rxTime`, as a record holds it.
  void addFrame(const ReceptionTime& rxTime, TelemetryBytes frame);
  // A telemetry frame received at `timeMs` (milliseconds since 1970), as
  // an archive holds it.
  void addFrame(std::int64_t timeMs, TelemetryBytes frame);
  std::uint64_t records() const { return position_; }

  RecordSink& secondHalf(std::uint64_t bytes) override;
  // The same for a second half of at most `records` records from elsewhere
  // (an archive), taken through addFrame on the other thread.
  PlotColumnsSink& secondHalfOfRecords(std::uint64_t records);
  void joinHalves() override;

 private:
  // The next record, at `time` in seconds, or without a usable time.
  void addAt(std::optional<double> time, TelemetryBytes frame);

  PlotColumns& columns_;
  std::unique_ptr<PlotColumns> secondColumns_;
  std::unique_ptr<PlotColumnsSink> second_;
  TelemetryRecord scratch_;
  std::uint32_t position_ = 0;
};

// Runs of records [first, last) of the range [begin, end) between which the
// line is not broken.
struct Run {
  std::size_t first;
  std::size_t last;
  bool operator==(const Run&) const = default;
};
std::vector<Run> UnbrokenRuns(const PlotColumns& columns, std::size_t begin, std::size_t end);

// The horizontal mapping of one drawing: times t0..t1 onto pixel columns
// 0..width-1. A record inside the range is drawn at its pixel column's own
// x (the whole number, which an aliased painter puts on that very pixel), so
// that all records of one column share one x; outside the range x runs on
// continuously.
struct TimeMapping {
  double t0 = 0;
  double t1 = 1;
  int width = 1;

  int column(double time) const;  // may lie outside 0..width-1
  double x(double time) const;
};

// One pixel column of a decimated trace: the records [first, last) that fall
// into it, their smallest and largest value, and whether the line comes in
// from the last record of the column before.
struct PixelColumn {
  double x = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  float min = 0;
  float max = 0;
  bool joinsPrevious = false;
};

// The trace of `parameter` over the mapping's range, one entry per pixel
// column that holds records, plus the nearest record outside the range on
// either side so that the line runs on to the edge. Drawn as a vertical line
// from min to max per column and a line from each column's last record to
// the next column's first where joinsPrevious is set, it covers exactly the
// pixels of the full drawing in every column of one record, and the envelope
// of the full drawing where a column holds many.
std::vector<PixelColumn> DecimateTrace(const PlotColumns& columns, int parameter,
                                       const TimeMapping& mapping);

// Parameters of one unit share a panel.
struct PanelPlan {
  std::string unit;
  std::vector<int> parameters;  // catalogue order
  bool operator==(const PanelPlan&) const = default;
};

// The panels for the chosen parameters, in catalogue order of each unit's
// first chosen parameter; duplicates and indices outside 0..40 are dropped.
std::vector<PanelPlan> GroupPanelsByUnit(std::span<const int> parameters);

}  // namespace quorvex
