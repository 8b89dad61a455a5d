#include "tests/support/reception_times.h"
#include "push/line_protocol_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "decoder/log_set.h"
#include "decoder/reader_state.h"
#include "decoder/reception_time.h"
#include "outputs/export_sink.h"
#include "outputs/json_lines_writer.h"
#include "push/field_names.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex::push {
namespace {

// The field set of a line whose 41 values are `values`, in catalogue order.
std::string Fields(const std::vector<std::string>& values) {
  std::string fields;
  for (std::size_t i = 0; i < values.size(); ++i)
    fields += (i == 0 ? "" : ",") + ParameterFieldNames()[i] + "=" + values[i];
  return fields;
}

TelemetryRecord Record(std::string rxTime, std::string address) {
  TelemetryRecord record;
  record.rxTime = testsupport::TimeOf(rxTime);
  record.addressText = std::move(address);
  record.tagText = "QVX1";
  for (std::size_t i = 0; i < record.values.size(); ++i) record.values[i] = static_cast<double>(i);
  record.values[3] = 7.7;
  record.values[15] = -12;
  return record;
}

std::vector<std::string> RecordValueTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kParameterCount; ++i) texts.push_back(std::to_string(i));
  texts[3] = "7.7";
  texts[15] = "-12";
  return texts;
}

TEST(LineProtocolWriterTest, writesOneLinePerRecordWithTagsFieldsAndMilliseconds) {
  struct Case {
    const char* rxTime;
    const char* address;
    const char* station;
    std::string head;  // up to the fields
    const char* time;
  };
  const Case cases[] = {
      {"2017-07-11 12:34:56.789 UTC", "DL0AB -> QQ5XYZ", "Ground One",
       "quorvex,station=Ground\\ One,address=DL0AB\\ ->\\ QQ5XYZ", "1499776496789"},
      {"1970-01-01 00:00:00 UTC", "A=B,C", "x,y=z",
       "quorvex,station=x\\,y\\=z,address=A\\=B\\,C", "0"},
      // Digits behind the milliseconds are cut, as the program's texts cut.
      {"2024-02-29 23:59:59.9999 UTC", "K1", "s", "quorvex,station=s,address=K1",
       "1709251199999"},
      // A record filled by hand without an address has no address tag.
      {"2000-01-01 00:00:00.001 UTC", "", "s", "quorvex,station=s", "946684800001"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    LineProtocolWriter writer(out, c.station, UntimedRecords::Skip);
    writer.write(Record(c.rxTime, c.address));
    EXPECT_EQ(out.text, c.head + " " + Fields(RecordValueTexts()) + " " + c.time + "\n")
        << c.rxTime;
  }
}

TEST(LineProtocolWriterTest, escapesTagValuesAndKeepsBytesThatReadersDisagreeOn) {
  struct Case {
    std::string text;
    bool latin1;
    std::string tag;
  };
  const Case cases[] = {
      {"a b", false, "a\\ b"},
      {"a,b=c", false, "a\\,b\\=c"},
      {"back\\slash", false, "back?slash"},
      {"line\nbreak\ttab\x7f", false, "line?break?tab?"},
      {"\xE9t\xE9", true, "\xC3\xA9t\xC3\xA9"},             // Latin-1 frame bytes as UTF-8
      {"Bj\xC3\xB6rn", false, "Bj\xC3\xB6rn"},              // a UTF-8 station name as it is
      {"ends\\", false, "ends?"},                           // would escape the separator
  };
  for (const Case& c : cases) {
    std::string out;
    AppendTagValue(out, c.text, c.latin1);
    EXPECT_EQ(out, c.tag) << c.text;
  }
}

TEST(LineProtocolWriterTest, recordsWithoutATimeAreSkippedOrStampedWithTheClock) {
  for (const char* rxTime : {"", "no time", "2017-13-01 00:00:00 UTC"}) {
    StringOutput skipped;
    LineProtocolWriter history(skipped, "s", UntimedRecords::Skip);
    history.write(Record(rxTime, "K1"));
    EXPECT_EQ(skipped.text, "") << rxTime;
    EXPECT_EQ(history.recordsSkipped(), 1u);

    StringOutput stamped;
    LineProtocolWriter live(stamped, "s", UntimedRecords::ReceiptTime);
    const std::int64_t before = UtcClockMilliseconds();
    live.write(Record(rxTime, "K1"));
    const std::int64_t after = UtcClockMilliseconds();
    const std::int64_t time = std::stoll(stamped.text.substr(stamped.text.rfind(' ') + 1));
    EXPECT_GE(time, before) << rxTime;
    EXPECT_LE(time, after) << rxTime;
    EXPECT_EQ(live.recordsSkipped(), 0u);
  }
}

// The JSON export's "values" array, the text behind "rxTime" and the address.
struct JsonRecord {
  std::string rxTime, address;
  std::vector<std::string> values;
};
JsonRecord ParseJsonLine(const std::string& line) {
  JsonRecord record;
  auto text = [&](const char* key) {
    const std::size_t start = line.find(key) + std::strlen(key);
    return line.substr(start, line.find('"', start) - start);
  };
  record.rxTime = text("\"rxTime\":\"");
  record.address = text("\"address\":\"");
  const std::size_t start = line.find("\"values\":[") + 10;
  std::stringstream values(line.substr(start, line.find(']', start) - start));
  for (std::string value; std::getline(values, value, ',');) record.values.push_back(value);
  return record;
}

TEST(LineProtocolWriterTest, valuesAreTheTextsOfTheJsonExportForAGeneratedPass) {
  testsupport::TempFolder folder;
  loggen::PassOptions options;
  options.records = 200;
  options.values = loggen::ValueSpread::FullRange;
  options.noise = true;
  const std::string log = folder.write("pass.kss", loggen::GeneratePass(options));

  auto decode = [&](RecordWriter& writer) {
    ReaderState state;
    ExportSink sink(writer, 1);
    DecodeLogSet({log}, state, sink, {});
    sink.finish();
  };
  StringOutput json, lines;
  JsonLinesWriter jsonWriter(json);
  decode(jsonWriter);
  LineProtocolWriter lineWriter(lines, "s", UntimedRecords::Skip);
  decode(lineWriter);

  std::stringstream jsonLines(json.text), protocolLines(lines.text);
  std::size_t compared = 0, records = 0;
  for (std::string jsonLine; std::getline(jsonLines, jsonLine);) {
    ++records;
    const JsonRecord record = ParseJsonLine(jsonLine);
    if (!ReadReceptionTimeText(record.rxTime)) continue;  // skipped, counted below
    std::string line;
    ASSERT_TRUE(std::getline(protocolLines, line)) << "missing line for " << jsonLine;
    std::string expected = "quorvex,station=s,address=";
    AppendTagValue(expected, record.address, false);
    expected += " " + Fields(record.values) + " " +
                std::to_string(*ReadReceptionTimeText(record.rxTime));
    EXPECT_EQ(line, expected);
    ++compared;
  }
  std::string extra;
  EXPECT_FALSE(std::getline(protocolLines, extra)) << extra;
  EXPECT_GT(compared, 150u);
  // Every record is a line or skipped for want of a time.
  EXPECT_EQ(compared + lineWriter.recordsSkipped(), records);
  EXPECT_EQ(lineWriter.linesWritten(), compared);
}

}  // namespace
}  // namespace quorvex::push
