#include "decoder/reception_time.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/log_reader.h"
#include "tests/support/frames.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

using testsupport::Bytes;

class KeepingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::deque<TelemetryRecord> records;
};

// Command byte 9, then `count` as 8 big-endian bytes.
Bytes BinaryStamp(std::uint64_t count) {
  Bytes frame = {0x09};
  for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(count >> shift));
  return frame;
}

// The reception time a telemetry frame gets behind `stamp`, which follows a
// usable text timestamp.
std::string TimeAfter(const Bytes& stamp) {
  ReaderState state;
  KeepingSink sink;
  for (const Bytes& frame :
       {testsupport::TimestampFrame("2001-01-01 00:00:00.000 UTC;x"), stamp, testsupport::TelemetryFrame()}) {
    state.storeFrame(frame);
    InterpretFrame(state, sink);
  }
  EXPECT_EQ(sink.records.size(), 1u);
  return sink.records.empty() ? "?" : sink.records.front().rxTime;
}

TEST(FormatReceptionTimeTest, writesTheProgramsTextForm) {
  // Expected texts from an independent calendar (Python's datetime).
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00.000 UTC"},
      {1499776496789, "2017-07-11 12:34:56.789 UTC"},
      {951782400000, "2000-02-29 00:00:00.000 UTC"},
      {4133980799999, "2100-12-31 23:59:59.999 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReceptionTime(c.ms), c.text) << c.ms;
}

TEST(BinaryTimestampTest, nineByteFrameSetsTheReceptionTime) {
  const struct {
    std::uint64_t count;
    const char* rxTime;  // "" where the frame sets no time
  } cases[] = {
      {1709633730250, "2024-03-05 10:15:30.250 UTC"},
      {631152000000, "1990-01-01 00:00:00.000 UTC"},  // first millisecond taken
      {631151999999, ""},                             // 1989
      {4133980799999, "2100-12-31 23:59:59.999 UTC"},  // last millisecond taken
      {4133980800000, ""},                             // 2101
      {0, ""},
      {0xFFFFFFFFFFFFFFFFull, ""},  // negative when read signed
  };
  for (const auto& c : cases) EXPECT_EQ(TimeAfter(BinaryStamp(c.count)), c.rxTime) << c.count;
}

TEST(BinaryTimestampTest, everyOtherTimestampFrameBehavesAsBefore) {
  Bytes ten = BinaryStamp(1709633730250);
  ten.push_back(0x0D);  // 10 bytes: a text frame without UTC
  Bytes eight = BinaryStamp(1709633730250);
  eight.pop_back();
  const struct {
    const char* name;
    Bytes frame;
    const char* rxTime;
  } cases[] = {
      {"ten bytes", ten, ""},
      {"eight bytes", eight, ""},
      {"nine bytes with UTC in the text", testsupport::TimestampFrame("1 UTC;x"), "1 UTC"},
      {"nine bytes with UTC and no ';'", testsupport::TimestampFrame("9 UTC 12"), "9 UTC 12"},
      {"text in local time", testsupport::TimestampFrame("2024-03-05 12:15:30 CET"), ""},
      {"longer text with UTC", testsupport::TimestampFrame("2024-03-05 10:15:30.250 UTC;437.5 MHz"),
       "2024-03-05 10:15:30.250 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeAfter(c.frame), c.rxTime) << c.name;
}

// A log as gr-satellites writes it decodes with its times: the committed
// sample against what the generator put into it.
TEST(BinaryTimestampTest, grSatellitesSampleDecodesWithItsTimes) {
  loggen::PassOptions options;
  options.seed = 21;
  options.records = 12;
  options.start = "2024-03-05 10:15:30.250";
  options.firstPacketCounter = 9000;
  options.binaryTimestamps = true;
  const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);

  ReaderState state;
  KeepingSink sink;
  LogReader reader;
  const LogReadResult result = reader.decodeFile(
      state, sink, std::string(QUORVEX_SOURCE_DIR) + "/samples/gr-satellites-pass.kss");
  ASSERT_TRUE(result.opened);
  EXPECT_EQ(result.statistics.timestampFrames, 12u);
  ASSERT_EQ(sink.records.size(), 12u);
  EXPECT_EQ(sink.records.front().rxTime, "2024-03-05 10:15:30.250 UTC");
  for (std::size_t i = 0; i < sink.records.size(); ++i) {
    EXPECT_EQ(sink.records[i].rxTime, pass.rxTimes[i]) << "record " << i + 1;
    EXPECT_EQ(sink.records[i].values[0], pass.records[i].packetCounter) << "record " << i + 1;
  }
  EXPECT_EQ(result.statistics.lastRxTime, pass.rxTimes.back());
}

}  // namespace
}  // namespace quorvex
