#include "decoder/reception_time.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/log_reader.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"
#include "tests/support/frames.h"
#include "tests/support/utc_time_cases.h"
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
  return sink.records.empty() ? "?" : FormatReceptionTime(sink.records.front().rxTime);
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

namespace quorvex {
namespace {

// Milliseconds from Python's datetime, an independent calendar.
constexpr std::int64_t k20240101noon = 1704110400000;  // 2024-01-01 12:00:00.000 UTC

TEST(ReceptionTimeTextTest, theFormattersTextBecomesItsMillisecondsAndAnyOtherTextIsKept) {
  const std::optional<std::int64_t> none;
  const struct {
    const char* text;
    bool kept;  // the text is kept beside the milliseconds
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-01-01 12:00:00.000 UTC", false, k20240101noon},
      {"2017-07-11 12:34:56.789 UTC", false, 1499776496789},
      {"2024-02-29 23:59:59.999 UTC", false, 1709251199999},
      {"0000-01-01 00:00:00.000 UTC", false, -62167219200000},
      {"9999-12-31 23:59:59.999 UTC", false, 253402300799999},
      // Other forms: shown as they came (the table below reads their times).
      {"2024-01-01 12:00:00 UTC", true, k20240101noon},
      {"xx UTC", true, none},
      {"2024-01-01 12:00:00.000 utc", true, none},
      {"12:00", true, none},
  };
  for (const auto& c : cases) {
    const ReceptionTime time = ReceptionTimeOfText(c.text);
    EXPECT_EQ(time.ms, c.ms) << c.text;
    EXPECT_EQ(time.text, c.kept ? c.text : "") << c.text;
    EXPECT_EQ(FormatReceptionTime(time), c.text) << c.text;
  }
  EXPECT_FALSE(ReceptionTimeOfText("").known());
}

// A timestamp frame whose time text is not the formatter's form gives the
// records behind it that text and the one time the table says it stands
// for, which the plot and push use.
TEST(ReceptionTimeTextTest, aTextOfAnotherFormGivesTheTimeOfTheTable) {
  for (const testsupport::TimestampText& c : testsupport::kTimestampTexts) {
    ReaderState state;
    KeepingSink sink;
    for (const Bytes& frame : {testsupport::TimestampFrame(std::string(c.text) + ";437.5 MHz"),
                               testsupport::TelemetryFrame()}) {
      state.storeFrame(frame);
      InterpretFrame(state, sink);
    }
    ASSERT_EQ(sink.records.size(), 1u) << c.text;
    const ReceptionTime& time = sink.records.front().rxTime;
    EXPECT_EQ(time.text, c.text);
    EXPECT_EQ(time.ms, c.utc ? std::optional<std::int64_t>(testsupport::MillisecondsOf(*c.utc))
                             : std::nullopt)
        << c.text;
    EXPECT_EQ(ReadReceptionTimeText(c.text), time.ms) << c.text;
  }
}

// The same through the frame interpreter, and from there through both
// writers: every text as it came, behind its ";".
TEST(ReceptionTimeTextTest, recordsAndWritersShowATimestampsTextAsItCame) {
  const char* texts[] = {"2024-01-01 12:00:00.000 UTC", "2024-01-01 12:00:00 UTC", "xx UTC",
                         "2024-01-01 12:00:00.123 UTC and more", "12:00"};
  ReaderState state;
  KeepingSink sink;
  for (const char* text : texts) {
    const std::string stamp = std::string(text) + (std::string(text).find("UTC") == std::string::npos ? ";UTC" : ";437.5 MHz");
    for (const Bytes& frame : {testsupport::TimestampFrame(stamp), testsupport::TelemetryFrame()}) {
      state.storeFrame(frame);
      InterpretFrame(state, sink);
    }
  }
  ASSERT_EQ(sink.records.size(), std::size(texts));
  EXPECT_EQ(sink.records[0].rxTime, ReceptionTime::At(k20240101noon));
  EXPECT_EQ(sink.records[1].rxTime, (ReceptionTime{k20240101noon, texts[1]}));
  EXPECT_EQ(sink.records[2].rxTime, (ReceptionTime{std::nullopt, texts[2]}));
  EXPECT_EQ(sink.records[3].rxTime, (ReceptionTime{k20240101noon + 123, texts[3]}));
  EXPECT_EQ(sink.records[4].rxTime, (ReceptionTime{std::nullopt, texts[4]}));

  StringOutput csv;
  StringOutput json;
  CsvWriter csvWriter(csv, {.withTime = true});
  JsonLinesWriter jsonWriter(json);
  for (const TelemetryRecord& record : sink.records) {
    csvWriter.write(record);
    jsonWriter.write(record);
  }
  std::size_t line = 0;
  for (std::size_t at = 0; at < csv.text.size(); at = csv.text.find('\n', at) + 1, ++line)
    EXPECT_EQ(csv.text.substr(at, csv.text.find(';', at) - at), texts[line]);
  EXPECT_EQ(line, std::size(texts));
  EXPECT_NE(json.text.find("\"rxTime\":\"xx UTC\""), std::string::npos);
  EXPECT_NE(json.text.find("\"rxTime\":\"2024-01-01 12:00:00 UTC\""), std::string::npos);
}

TEST(BinaryTimestampTest, givesTheMillisecondsThemselves) {
  EXPECT_EQ(BinaryTimestampMilliseconds(BinaryStamp(1709633730250)), 1709633730250);
  EXPECT_EQ(BinaryTimestampMilliseconds(BinaryStamp(631151999999)), std::nullopt);
  ReceptionTime time;
  const Bytes stamp = BinaryStamp(1709633730250);
  ReadTimestampFrame(stamp, stamp.size(), time);
  EXPECT_EQ(time, ReceptionTime::At(1709633730250));
}

// The writers' texts of milliseconds, kept from one record to the next and
// only their clock written again within a day, against the one formatter and
// against texts from an independent calendar.
TEST(ReceptionTimeTextsTest, giveTheFormattersTextForEveryTime) {
  const std::int64_t times[] = {
      1499776496789, 1499776496789, 1499776496790, 1499817599999,  // 2017-07-11 23:59:59.999
      1499817600000,                                              // the next day
      1499776496789, 0, -1, -86400000, -86400001, 253402300799999, -62167219200000,
      -62167219200001,  // before the year 0000: a text of another width
      -62167219199000, 1709251199999, 1709251200000};
  ReceptionTimeTexts texts;
  for (const std::int64_t ms : times)
    EXPECT_EQ(texts.of(ReceptionTime::At(ms)), FormatReceptionTime(ms)) << ms;
  ReceptionTimeTexts fresh;
  EXPECT_EQ(fresh.of(ReceptionTime::At(1499817599999)), "2017-07-11 23:59:59.999 UTC");
  EXPECT_EQ(fresh.of(ReceptionTime::At(1499817600000)), "2017-07-12 00:00:00.000 UTC");
  EXPECT_EQ(fresh.of(ReceptionTime::At(1499776496789)), "2017-07-11 12:34:56.789 UTC");
  EXPECT_EQ(fresh.of(ReceptionTime::At(-1)), "1969-12-31 23:59:59.999 UTC");
  EXPECT_EQ(fresh.of(ReceptionTimeOfText("xx UTC")), "xx UTC");
  EXPECT_EQ(fresh.of(ReceptionTime{}), "");
}

}  // namespace
}  // namespace quorvex
