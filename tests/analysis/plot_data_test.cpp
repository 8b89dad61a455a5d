/*
 * Tests for the plot's column store and the functions that read it. Columns are built either
 * straight from appended records (MakeColumns) or through a PlotColumnsSink, and finish() is
 * called before any query. The queries tested are gap runs, value ranges, pixel decimation and
 * grouping by unit. The frame-bytes path, which fills only the chosen parameters, is checked bit
 * for bit against fully decoded records over mixed and random frames. That comparison covers the
 * archive path, a log fed in two halves, memory per record, and adopting or dropping columns.
 */
#include "analysis/plot_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "analysis/utc_time.h"
#include "tests/support/frames.h"

namespace quorvex {
namespace {

// Columns of records at the given times (seconds), parameter 6 taking the
// given values (or the record's number from 1 when none are given).
PlotColumns MakeColumns(const std::vector<double>& times, const std::vector<double>& values = {}) {
  PlotColumns columns;
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::array<double, kParameterCount> record{};
    record[6] = values.empty() ? static_cast<double>(i + 1) : values[i];
    // Positions count from 1, so record i gets position i + 1.
    columns.append(times[i], static_cast<std::uint32_t>(i + 1), record);
  }
  // Every builder here calls finish after the last append and before reading times, positions or
  // values.
  columns.finish();
  return columns;
}

// Each expected run is a half-open [first, last) range of indices into the time-sorted columns, so
// one pass of four records is {0, 4}.
struct GapCase {
  const char* name;
  std::vector<double> times;
  std::vector<Run> runs;
};

class GapTest : public testing::TestWithParam<GapCase> {};

TEST_P(GapTest, BreaksTheLineOnlyWhereRecordsAreMoreThanFiveMinutesApart) {
  const PlotColumns columns = MakeColumns(GetParam().times);
  // In "JustOverFiveMinutesBreaks" each step is 300.001 s, just over 300, so every record stands
  // alone. In the unsorted case the times sort to 0, 10, 5400, 5410 and split between 10 and 5400.
  EXPECT_EQ(UnbrokenRuns(columns, 0, columns.size()), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, GapTest,
    testing::Values(
        GapCase{"OnePass", {0, 10, 20, 30}, {{0, 4}}},
        GapCase{"ExactlyFiveMinutesJoins", {0, 300, 600}, {{0, 3}}},
        GapCase{"JustOverFiveMinutesBreaks", {0, 300.001, 600.002}, {{0, 1}, {1, 2}, {2, 3}}},
        GapCase{"ThreePasses", {0, 10, 20, 5400, 5410, 11000}, {{0, 3}, {3, 5}, {5, 6}}},
        GapCase{"UnsortedInputIsSortedFirst", {5410, 0, 5400, 10}, {{0, 2}, {2, 4}}},
        GapCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Five records are fed in. The empty text, the text without a date and 30 February give no usable
// time, so two remain.
TEST(PlotColumnsSink, LeavesOutRecordsWithoutUsableTimeButCountsTheirPositions) {
  PlotColumns columns;
  PlotColumnsSink sink(columns);
  const char* times[] = {"2017-07-11 12:00:10.000 UTC", "", "no time here UTC",
                         "2017-07-11 12:00:00.500 UTC", "2017-02-30 12:00:00.000 UTC"};
  for (const char* time : times) {
    TelemetryRecord* record = sink.AppendRecord();
    record->clear();
    record->rxTime = testsupport::TimeOf(time);
    record->values[6] = 7.25;
    // Position 7.25 in parameter 6 is exact as a float, so the stored value can be compared with
    // ==.
    sink.recordComplete(*record);
  }
  columns.finish();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns.recordsWithoutTime(), 3u);
  // Time order: the fifth record's time is not a date, the fourth comes first.
  EXPECT_EQ(columns.positions(), (std::vector<std::uint32_t>{4, 1}));
  // Seconds since 1970 at noon: days since the epoch times 86400, plus 12 hours.
  const double noon = static_cast<double>(DaysFromCivil(2017, 7, 11)) * 86400 + 12 * 3600;
  EXPECT_DOUBLE_EQ(columns.times()[0], noon + 0.5);
  EXPECT_DOUBLE_EQ(columns.times()[1], noon + 10);
  EXPECT_EQ(columns.values(6)[0], 7.25f);
}

TEST(PlotColumns, SummaryRangesMatchAPlainScanForAnyRange) {
  std::vector<double> times, values;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    // A linear congruential step, so the run repeats from the fixed seed.
    seed = seed * 1664525u + 1013904223u;
    times.push_back(i);
    // The top 12 bits minus 2048 give integers from -2048 to 2047, all exact in float.
    values.push_back(static_cast<double>(seed >> 20) - 2048.0);
  }
  const PlotColumns columns = MakeColumns(times, values);
  // These ranges start and end both on and off multiples of 64, and include the full range,
  // one-record ranges and the last record.
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, 1000}, {0, 64},  {1, 63},
                                                        {63, 129}, {100, 900}, {500, 501},
                                                        {999, 1000}};
  for (const auto& [first, last] : ranges) {
    const ValueRange range = columns.valueRange(6, first, last);
    const auto [low, high] = std::minmax_element(values.begin() + static_cast<long>(first),
                                                 values.begin() + static_cast<long>(last));
    EXPECT_EQ(range.min, static_cast<float>(*low)) << first << ".." << last;
    EXPECT_EQ(range.max, static_cast<float>(*high)) << first << ".." << last;
  }
  // An empty range (first == last) reports empty.
  EXPECT_TRUE(columns.valueRange(6, 10, 10).empty);
}

TEST(DecimateTrace, OneRecordPerColumnKeepsEveryRecordAndEveryJoin) {
  // 10 pixels over 100 s; one record per 10 s column, a gap between 40 and 400.
  const PlotColumns columns = MakeColumns({5, 15, 25, 35, 400, 410}, {1, 4, 2, 8, 5, 7});
  // View {0, 100, 10}: 0 s to 100 s over 10 pixels, so 10 s per pixel.
  const std::vector<PixelColumn> trace = DecimateTrace(columns, 6, {0, 100, 10});
  // The four records inside and the first one behind the right edge.
  ASSERT_EQ(trace.size(), 5u);
  // Records inside the view are expected at their column index (5 s in column 0, 15 s in column
  // 1). The record at 400 s lies 40 pixels out and is expected at 39.5.
  const double xs[] = {0, 1, 2, 3, 39.5};
  // The first column joins nothing. 400 s follows 35 s by more than five minutes, so the line
  // breaks there.
  const bool joins[] = {false, true, true, true, false};
  const float ys[] = {1, 4, 2, 8, 5};
  for (std::size_t i = 0; i < trace.size(); ++i) {
    EXPECT_DOUBLE_EQ(trace[i].x, xs[i]) << i;
    EXPECT_EQ(trace[i].last - trace[i].first, 1u) << i;
    EXPECT_EQ(trace[i].min, ys[i]) << i;
    EXPECT_EQ(trace[i].max, ys[i]) << i;
    EXPECT_EQ(trace[i].joinsPrevious, joins[i]) << i;
  }
}

TEST(DecimateTrace, ManyRecordsPerColumnGiveTheirEnvelope) {
  // 1000 records one second apart over 10 pixels: 100 records per column.
  std::vector<double> times, values;
  for (int i = 0; i < 1000; ++i) {
    times.push_back(i);
    // (i * 37) % 101 scatters values from 0 to 100, so each column's envelope differs.
    values.push_back((i * 37) % 101);
  }
  const PlotColumns columns = MakeColumns(times, values);
  const std::vector<PixelColumn> trace = DecimateTrace(columns, 6, {0, 1000, 10});
  ASSERT_EQ(trace.size(), 10u);
  std::size_t next = 0;
  for (std::size_t c = 0; c < trace.size(); ++c) {
    // Columns must tile the records with no gap or overlap: each column starts where the previous
    // one ended.
    EXPECT_EQ(trace[c].first, next);
    next = trace[c].last;
    // Independent: the column of record i is floor(i / 100).
    double low = 1e9, high = -1e9;
    for (std::size_t i = 0; i < 1000; ++i)
      if (i / 100 == c) {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
      }
    EXPECT_EQ(trace[c].last - trace[c].first, 100u);
    EXPECT_EQ(trace[c].min, low);
    EXPECT_EQ(trace[c].max, high);
    EXPECT_EQ(trace[c].joinsPrevious, c != 0);
  }
  EXPECT_EQ(next, 1000u);
}

TEST(DecimateTrace, ZoomedInKeepsTheNeighboursOutsideTheRange) {
  const PlotColumns columns = MakeColumns({0, 100, 200, 300});
  // One pixel per second from 150 s to 250 s. Only the record at 200 s lies inside, and its
  // neighbours at 100 s and 300 s are kept so the line can reach the edges.
  const std::vector<PixelColumn> trace = DecimateTrace(columns, 6, {150, 250, 100});
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_DOUBLE_EQ(trace[0].x, -50.5);
  EXPECT_DOUBLE_EQ(trace[1].x, 50);
  EXPECT_DOUBLE_EQ(trace[2].x, 149.5);
  // All gaps here are 100 s, under five minutes, so both joins hold.
  EXPECT_TRUE(trace[1].joinsPrevious);
  EXPECT_TRUE(trace[2].joinsPrevious);
}

struct PanelCase {
  const char* name;
  std::vector<int> chosen;
  // Each panel pairs a unit text with its parameter indices in ascending order. Panels come in the
  // order of each unit's lowest chosen index.
  std::vector<PanelPlan> panels;
};

class PanelTest : public testing::TestWithParam<PanelCase> {};

TEST_P(PanelTest, ParametersOfOneUnitShareAPanel) {
  EXPECT_EQ(GroupPanelsByUnit(GetParam().chosen), GetParam().panels);
}

INSTANTIATE_TEST_SUITE_P(
    Units, PanelTest,
    testing::Values(
        PanelCase{"VoltsAndTemperatures", {6, 20, 15}, {{"V", {6}}, {"C", {15, 20}}}},
        PanelCase{"OrderOfFirstChosenInCatalogue", {36, 3, 22, 12}, {{"V", {3}}, {"mA", {12}},
                                                                      {"C", {22, 36}}}},
        PanelCase{"WithoutUnitTogether", {0, 2, 39, 6}, {{"", {0, 2, 39}}, {"V", {6}}}},
        PanelCase{"PowerReflectedAndForward", {34, 33}, {{"mW", {33, 34}}}},
        PanelCase{"DuplicatesAndStrayIndices", {6, 6, -1, 41}, {{"V", {6}}}},
        PanelCase{"Nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- values from frame bytes

// Telemetry frames behind their reception times, some of them unusable:
// frames with each field kind's extremes and with random bytes, so that
// every raw reading occurs over its whole range.
struct TimedFrame {
  std::string rxTime;
  testsupport::Bytes frame;
};

std::vector<TimedFrame> MixedFrames() {
  std::vector<testsupport::Bytes> frames;
  for (const std::uint8_t fill : {0x00, 0xFF, 0x80, 0x7F}) {
    testsupport::Bytes frame = testsupport::TelemetryFrame();
    // Bytes from offset 41 to the end take the fill, and the first 41 bytes stay as TelemetryFrame
    // gives them.
    std::fill(frame.begin() + 41, frame.end(), fill);
    frames.push_back(frame);
  }
  for (const testsupport::Bytes& pair : {testsupport::Bytes{0xFF, 0x7F}, testsupport::Bytes{0x00, 0x80}}) {
    testsupport::Bytes frame = testsupport::TelemetryFrame();
    // The two-byte pair is written at every even offset from 42 to 106.
    for (int position = 42; position < 108; position += 2) testsupport::Put(frame, position, pair);
    frames.push_back(frame);
  }
  std::uint32_t seed = 77;
  for (int i = 0; i < 300; ++i) {
    testsupport::Bytes frame = testsupport::TelemetryFrame();
    for (std::size_t b = 41; b < frame.size(); ++b) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte of the state takes the better-mixed high bits of the generator.
      frame[b] = static_cast<std::uint8_t>(seed >> 24);
    }
    frames.push_back(frame);
  }
  std::vector<TimedFrame> timed;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::string time;
    // With 306 frames, six have i % 50 == 7 and six have i % 50 == 19, so twelve frames lack a
    // usable time.
    if (i % 50 == 7)
      time = "";  // no timestamp frame before it
    else if (i % 50 == 19)
      time = "2017-02-30 12:00:00.000 UTC";  // no date
    else {
      // Mostly ascending, with a clock that jumps back once.
      const int second = static_cast<int>(i < 200 ? i : i - 150);
      char text[40];
      std::snprintf(text, sizeof text, "2017-07-11 12:%02d:%02d.%03d UTC", second / 60, second % 60,
                    static_cast<int>(i * 7 % 1000));
      time = text;
    }
    timed.push_back({time, frames[i]});
  }
  return timed;
}

// The columns of `parameters` from the frames as a log's decoding hands them
// to the sink: each telemetry frame taken before it becomes a record.
PlotColumns FromFrames(const std::vector<TimedFrame>& frames, PlotParameters parameters) {
  // Columns built with parameters hold only those chosen.
  PlotColumns columns(parameters);
  PlotColumnsSink sink(columns);
  // ReaderState carries the reception time and the stored frame into InterpretFrame, which passes
  // the telemetry on to the sink.
  ReaderState state;
  for (const TimedFrame& timed : frames) {
    state.rxTime = testsupport::TimeOf(timed.rxTime);
    state.storeFrame(timed.frame);
    EXPECT_EQ(InterpretFrame(state, sink), FrameKind::Telemetry);
  }
  columns.finish();
  return columns;
}

// The columns of all parameters from the decoded records.
PlotColumns FromRecords(const std::vector<TimedFrame>& frames) {
  // The default columns hold every parameter, which the per-parameter comparison against
  // FromFrames relies on.
  PlotColumns columns;
  PlotColumnsSink sink(columns);
  TelemetryRecord record;
  for (const TimedFrame& timed : frames) {
    // Only the first kTelemetryFrameMinLength bytes are decoded.
    DecodeTelemetryFrame(TelemetryBytes(timed.frame.data(), kTelemetryFrameMinLength), record);
    record.rxTime = testsupport::TimeOf(timed.rxTime);
    sink.recordComplete(record);
  }
  columns.finish();
  return columns;
}

// memcmp compares bit patterns, so equal NaNs match and -0 differs from +0, unlike comparing with
// ==.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class FrameValuesTest : public testing::TestWithParam<int> {};

TEST_P(FrameValuesTest, FramesGiveTheRecordsFloatsTimesAndPositions) {
  const int parameter = GetParam();
  const std::vector<TimedFrame> frames = MixedFrames();
  const PlotColumns records = FromRecords(frames);
  PlotParameters one;
  one.set(static_cast<std::size_t>(parameter));
  const PlotColumns fast = FromFrames(frames, one);
  EXPECT_EQ(fast.times(), records.times());
  EXPECT_EQ(fast.positions(), records.positions());
  EXPECT_EQ(fast.recordsWithoutTime(), records.recordsWithoutTime());
  // This makes sure the frames without a usable time actually occurred, so their handling is
  // compared.
  EXPECT_GT(fast.recordsWithoutTime(), 0u);
  EXPECT_TRUE(SameBits(fast.values(parameter), records.values(parameter)));
  const ValueRange all = fast.valueRange(parameter, 0, fast.size());
  const ValueRange expected = records.valueRange(parameter, 0, records.size());
  EXPECT_EQ(all.min, expected.min);
  EXPECT_EQ(all.max, expected.max);
  // The archive hands its frames in with their time texts.
  PlotColumns archived(one);
  PlotColumnsSink sink(archived);
  // The archive path gives each frame's time and bytes straight to addFrame, with no ReaderState.
  for (const TimedFrame& timed : frames)
    sink.addFrame(testsupport::TimeOf(timed.rxTime), TelemetryBytes(timed.frame.data(), kTelemetryFrameMinLength));
  archived.finish();
  EXPECT_EQ(archived.times(), records.times());
  EXPECT_TRUE(SameBits(archived.values(parameter), records.values(parameter)));
}

// Range's end is exclusive, so every index from 0 to kParameterCount - 1 is tested.
INSTANTIATE_TEST_SUITE_P(EveryParameter, FrameValuesTest, testing::Range(0, kParameterCount));

// A log decoded in two halves: the second half's records, handed to the
// sink's second half meanwhile, follow the first's with their positions in
// the whole log, as one pass gives them; a log before them counts too.
TEST(PlotColumnsSink, HalvesJoinAsOnePassGivesThem) {
  const std::vector<TimedFrame> frames = MixedFrames();
  const PlotParameters chosen = PlotParametersOf(std::vector<int>{3, 22, 31});
  const PlotColumns onePass = FromFrames(frames, chosen);
  PlotColumns columns(chosen);
  PlotColumnsSink sink(columns);
  // Frames 0..39 stand for an earlier log. The log proper is cut at 170: frames 170 onward go to
  // the second half before frames 40..169 reach the first.
  const std::size_t before = 40, cut = 170;
  auto feed = [](RecordSink& to, const TimedFrame& timed) {
    ReaderState state;
    state.rxTime = testsupport::TimeOf(timed.rxTime);
    state.storeFrame(timed.frame);
    InterpretFrame(state, to);
  };
  for (std::size_t i = 0; i < before; ++i) feed(sink, frames[i]);  // an earlier log
  // The size hint is given in units of kLeastLogBytesPerRecord.
  RecordSink& second = sink.secondHalf(100 * kLeastLogBytesPerRecord);
  for (std::size_t i = cut; i < frames.size(); ++i) feed(second, frames[i]);
  for (std::size_t i = before; i < cut; ++i) feed(sink, frames[i]);
  // After joining, the sink must count all records from both halves and the earlier log.
  sink.joinHalves();
  EXPECT_EQ(sink.records(), frames.size());
  columns.finish();
  EXPECT_EQ(columns.times(), onePass.times());
  EXPECT_EQ(columns.positions(), onePass.positions());
  EXPECT_EQ(columns.recordsWithoutTime(), onePass.recordsWithoutTime());
  for (const int p : {3, 22, 31}) EXPECT_TRUE(SameBits(columns.values(p), onePass.values(p))) << p;
  // Equal memory shows that joining leaves no extra storage behind.
  EXPECT_EQ(columns.memoryBytes(), onePass.memoryBytes());
}

TEST(PlotColumns, HoldOnlyTheChosenParametersInAtMost40BytesARecordWithThree) {
  std::vector<TimedFrame> frames;
  // 20000 frames one second apart, starting from midnight.
  for (int i = 0; i < 20000; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "2017-07-11 %02d:%02d:%02d.000 UTC", i / 3600, i / 60 % 60,
                  i % 60);
    frames.push_back({text, testsupport::TelemetryFrame()});
  }
  const std::vector<int> chosen = {6, 15, 20};
  const PlotColumns three = FromFrames(frames, PlotParametersOf(chosen));
  ASSERT_EQ(three.size(), frames.size());
  for (int p = 0; p < kParameterCount; ++p) {
    const bool wanted = std::find(chosen.begin(), chosen.end(), p) != chosen.end();
    EXPECT_EQ(three.holds(p), wanted) << p;
    EXPECT_EQ(three.values(p).size(), wanted ? frames.size() : 0u) << p;
  }
  // Time, position and three value columns must together stay within 40 bytes a record.
  EXPECT_LE(three.memoryBytes(), 40 * three.size());
  // Every parameter: time, position and 41 floats.
  const PlotColumns all = FromFrames(frames, PlotParameters().set());
  // The lower bound is 176 bytes a record: 8 for the time, 4 for the position and 4 for each of 41
  // floats.
  EXPECT_GE(all.memoryBytes(), (8 + 4 + 41 * 4) * all.size());
}

TEST(PlotColumns, AdoptColumnsOfTheSameRecordsOnly) {
  const std::vector<TimedFrame> frames = MixedFrames();
  const PlotColumns records = FromRecords(frames);
  PlotColumns columns = FromFrames(frames, PlotParametersOf(std::vector<int>{6}));
  const std::size_t before = columns.memoryBytes();

  // The set changed in between: one record more.
  std::vector<TimedFrame> grown = frames;
  // The copied last frame, given a later time, makes the incoming columns one record longer.
  grown.push_back(grown.back());
  grown.back().rxTime = "2017-07-11 13:00:00.000 UTC";
  // The record sets differ, so adoption fails and the columns keep their parameters and memory.
  EXPECT_FALSE(columns.adoptColumns(FromFrames(grown, PlotParametersOf(std::vector<int>{20}))));
  EXPECT_FALSE(columns.holds(20));
  EXPECT_EQ(columns.memoryBytes(), before);

  ASSERT_TRUE(columns.adoptColumns(FromFrames(frames, PlotParametersOf(std::vector<int>{20, 33}))));
  for (const int p : {6, 20, 33}) {
    EXPECT_TRUE(columns.holds(p)) << p;
    EXPECT_TRUE(SameBits(columns.values(p), records.values(p))) << p;
    // Ranges inside the records are checked as well, not just the whole span.
    const ValueRange range = columns.valueRange(p, 3, columns.size() - 2);
    const ValueRange expected = records.valueRange(p, 3, records.size() - 2);
    EXPECT_EQ(range.min, expected.min) << p;
    EXPECT_EQ(range.max, expected.max) << p;
  }

  // A dropped column reads as empty everywhere: values, range and trace. The column still held,
  // 33, still draws.
  columns.dropColumn(20);
  EXPECT_FALSE(columns.holds(20));
  EXPECT_TRUE(columns.values(20).empty());
  EXPECT_TRUE(columns.valueRange(20, 0, columns.size()).empty);
  EXPECT_TRUE(DecimateTrace(columns, 20, {0, 1e10, 100}).empty());
  EXPECT_FALSE(DecimateTrace(columns, 33, {0, 1e10, 100}).empty());
}

}  // namespace
}  // namespace quorvex
