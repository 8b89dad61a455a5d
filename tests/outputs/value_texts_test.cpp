#include "tests/support/reception_times.h"
#include "outputs/value_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/log_reader.h"
#include "decoder/number_format.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"
#include "outputs/output_file.h"
#include "tests/support/files.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A telemetry frame of 108 bytes (KISS command, QQ5XYZ, SSID 0xE0), zeros
// elsewhere, laid down here without the decoder.
ReaderState TelemetryState() {
  ReaderState state;
  const Bytes header = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE0};
  Bytes frame(108, 0);
  std::copy(header.begin(), header.end(), frame.begin());
  state.storeFrame(frame);
  return state;
}

int FieldWidth(FieldKind kind) {
  return kind == FieldKind::UInt16 || kind == FieldKind::Int16 ? 2 : 1;
}

std::string Csv(int index, double value, char separator) {
  char buffer[kValueTextRoom];
  const char* end = WriteCsvValue(buffer, index, value, separator);
  return end == nullptr ? "<none>" : std::string(static_cast<const char*>(buffer), end);
}

std::string Json(int index, double value) {
  char buffer[kValueTextRoom];
  const char* end = WriteJsonValue(buffer, index, value);
  return end == nullptr ? "<none>" : std::string(static_cast<const char*>(buffer), end);
}

// Every raw reading of every field, decoded as a frame would be, is written
// exactly as the general formatters write its value. The bytes are laid into
// the frame here and decoded by the decoder, so the value is the one an
// export really receives.
TEST(ValueTextsTest, everyReadingOfEveryFieldMatchesTheGeneralFormatters) {
  ReaderState state = TelemetryState();
  TelemetryRecord record;
  int mismatches = 0;
  for (const ParameterInfo& row : ParameterCatalogue::rows()) {
    const int count = FieldWidth(row.kind) == 2 ? 65536 : 256;
    for (int bits = 0; bits < count; ++bits) {
      state.FrameBuffer[static_cast<std::size_t>(row.position - 1)] =
          static_cast<std::uint8_t>(bits & 0xFF);
      if (count == 65536)
        state.FrameBuffer[static_cast<std::size_t>(row.position)] =
            static_cast<std::uint8_t>(bits >> 8);
      DecodeTelemetryFields(state, record);
      const double value = record.values[static_cast<std::size_t>(row.index)];
      const std::string csv = Csv(row.index, value, '.');
      const std::string csvComma = Csv(row.index, value, ',');
      const std::string json = Json(row.index, value);
      // The whole row written from the frame's bytes is the row of its values.
      char fromValues[kParameterCount * kValueTextRoom];
      char fromFrame[kParameterCount * kValueTextRoom];
      // Both decimal separators: the frame's row takes the tables' "." as it
      // is and puts any other in place.
      std::string csvRow;
      std::string csvFrameRow;
      for (const char separator : {'.', ','}) {
        csvRow.append(fromValues, WriteCsvValues(fromValues, record.values, separator));
        csvFrameRow.append(fromFrame,
                           WriteCsvValues(fromFrame, TelemetryBytesOf(state), separator));
      }
      const bool csvRowsAgree = csvRow == csvFrameRow;
      const std::string_view jsonRow(
          fromValues,
          static_cast<std::size_t>(WriteJsonValues(fromValues, record.values) - fromValues));
      const std::string_view jsonFrameRow(
          fromFrame,
          static_cast<std::size_t>(WriteJsonValues(fromFrame, TelemetryBytesOf(state)) - fromFrame));
      if (!csvRowsAgree || jsonRow != jsonFrameRow) {
        if (++mismatches <= 10)
          ADD_FAILURE() << row.caption << " raw bits " << bits << ": the row from the frame is "
                        << (csvRowsAgree ? jsonFrameRow : csvFrameRow) << ", from the values "
                        << (csvRowsAgree ? jsonRow : csvRow);
      }
      if (csv != FormatFixed2(value, ".") || csvComma != FormatFixed2(value, ",") ||
          json != FormatShortest(value)) {
        if (++mismatches <= 10)
          ADD_FAILURE() << row.caption << " raw bits " << bits << ": " << csv << " / " << csvComma
                        << " / " << json << ", expected " << FormatFixed2(value, ".") << " / "
                        << FormatShortest(value);
      }
    }
    state.FrameBuffer[static_cast<std::size_t>(row.position - 1)] = 0;
    if (count == 65536) state.FrameBuffer[static_cast<std::size_t>(row.position)] = 0;
  }
  EXPECT_EQ(mismatches, 0);
}

// Texts whose form the general formatter picks in a way easy to get wrong.
TEST(ValueTextsTest, knownTextsOfFieldValues) {
  struct Case {
    int index;
    double value;
    const char* csv;
    const char* json;
  };
  const Case cases[] = {
      {0, 65535, "65535.00", "65535"},
      {26, 100000, "100000.00", "1e+05"},  // shorter in scientific form
      {26, -300000, "-300000.00", "-3e+05"},
      {26, 120000, "120000.00", "120000"},
      {26, -327680, "-327680.00", "-327680"},
      {8, 161.0 / 10 * 1000, "16100.00", "16100.000000000002"},
      {3, 4.1, "4.10", "4.1"},
      {3, 0, "0.00", "0"},
      {15, -128, "-128.00", "-128"},
      {22, 100, "100.00", "100"},  // antenna reading 997
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Csv(c.index, c.value, '.'), c.csv) << c.index << " " << c.value;
    EXPECT_EQ(Json(c.index, c.value), c.json) << c.index << " " << c.value;
  }
}

// Values that no reading of the field gives are left to the general path:
// the writers refuse them instead of writing a near text.
TEST(ValueTextsTest, valuesNoFrameCarriesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int index;
    double value;
  };
  const Case cases[] = {
      {0, -0.0},     {0, 0.5},          {0, 65536},         {0, -1},
      {2, nan},      {2, 1e300},        {15, 128},          {15, -129},
      {3, 0.05},     {3, 25.6},         {26, 5},            {26, 327690},
      {22, 99.7},    {22, 1e9},         {40, std::nextafter(7.0, 8.0)},
      {8, 16100.0},  // 161 decodes to 16100.000000000002, never to 16100
  };
  for (const Case& c : cases) {
    char buffer[kValueTextRoom];
    EXPECT_EQ(WriteCsvValue(buffer, c.index, c.value, '.'), nullptr) << c.index << " " << c.value;
    EXPECT_EQ(WriteJsonValue(buffer, c.index, c.value), nullptr) << c.index << " " << c.value;
  }
}

// A row as the general formatters build it.
std::string ExpectedCsvRow(const TelemetryRecord& record) {
  std::string line;
  for (double value : record.values) line += FormatFixed2(value, ".") + ";";
  return line + "\r\n";
}

std::string ExpectedJsonLine(std::uint64_t number, const TelemetryRecord& record) {
  std::string line = "{\"record\":" + std::to_string(number) + ",\"rxTime\":";
  AppendJsonString(line, FormatReceptionTime(record.rxTime));
  line += ",\"address\":";
  AppendJsonString(line, record.addressText);
  line += ",\"tag\":";
  AppendJsonString(line, record.tagText);
  line += ",\"values\":[";
  for (std::size_t i = 0; i < record.values.size(); ++i)
    line += (i == 0 ? "" : ",") + FormatShortest(record.values[i]);
  return line + "]}\n";
}

class CollectSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::vector<TelemetryRecord> records;
};

// Hands each telemetry frame to a writer as the command line does: straight
// from its bytes where the writer can, as a decoded record where it cannot.
class FrameWriterSink : public RecordSink {
 public:
  explicit FrameWriterSink(RecordWriter& writer) : writer_(writer) {}
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override { writer_.write(record); }
  bool takeTelemetryFrame(const ReaderState& state) override {
    const bool taken = writer_.writeFrame(TelemetryBytesOf(state), state.rxTime);
    framesTaken += taken ? 1 : 0;
    return taken;
  }
  int framesTaken = 0;

 private:
  RecordWriter& writer_;
  TelemetryRecord scratch_;
};

// A log of random frames with every byte value, stray leading bytes and a
// frame cut off by the log's end, exported into a real output file and read
// back: every row equals the general formatting of its record, and a record
// filled by hand between them is written the general way.
TEST(ValueTextsTest, exportsOfRandomLogsEqualTheGeneralFormatting) {
  std::mt19937 random(20240613);
  auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
  Bytes log = {0x12, 0xDB, 0x34};  // stray bytes before the first FEND
  for (int frame = 0; frame < 4000; ++frame) {
    log.push_back(0xC0);
    if (frame % 3 == 0) {
      const std::string text = "2017-07-11 0" + std::to_string(frame % 10) + ":00:00.000 UTC;";
      log.push_back(0x09);
      log.insert(log.end(), text.begin(), text.end());
      log.push_back(0x00);
      continue;
    }
    const Bytes header = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE5};
    log.insert(log.end(), header.begin(), header.end());
    for (int i = 0; i < 100 + frame % 7; ++i) {
      const std::uint8_t b = byte();
      if (b == 0xC0) {
        log.push_back(0xDB);
        log.push_back(0xDC);
      } else {
        log.push_back(b);  // a FESC here stays a data byte or pairs with the next
      }
    }
  }
  const Bytes cut = {0xC0, 0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE0, 0x01, 0x02};
  log.insert(log.end(), cut.begin(), cut.end());

  ReaderState state;
  CollectSink sink;
  LogReader reader;
  reader.decodeBytes(state, sink, log);
  ASSERT_GT(sink.records.size(), 2000u);
  TelemetryRecord byHand = sink.records[5];
  byHand.values[3] = 0.05;
  byHand.values[22] = -0.0;
  sink.records.insert(sink.records.begin() + 10, byHand);

  const std::string path = ::testing::TempDir() + "value_texts_test.out";
  std::string expectedCsv = CsvWriter::headerLine();
  std::string expectedJson;
  for (std::size_t i = 0; i < sink.records.size(); ++i) {
    expectedCsv += ExpectedCsvRow(sink.records[i]);
    expectedJson += ExpectedJsonLine(i + 1, sink.records[i]);
  }
  for (bool json : {false, true}) {
    OutputFile out;
    ASSERT_TRUE(out.open(path, {}));
    std::unique_ptr<RecordWriter> writer;
    if (json)
      writer = std::make_unique<JsonLinesWriter>(out);
    else
      writer = std::make_unique<CsvWriter>(out);
    writer->start();
    for (const TelemetryRecord& record : sink.records) writer->write(record);
    writer->finish();
    ASSERT_TRUE(out.commit()) << out.error();
    const std::string written = testsupport::ReadFile(path);
    EXPECT_TRUE(written == (json ? expectedJson : expectedCsv))
        << (json ? "json" : "csv") << ": " << written.size() << " bytes written, "
        << (json ? expectedJson : expectedCsv).size() << " expected";
  }
  std::remove(path.c_str());

  // Written straight from the frames, in every form, the exports are those
  // of the decoded records.
  sink.records.erase(sink.records.begin() + 10);
  const LimitTable noLimits;
  struct Form {
    bool json;
    CsvOptions csv;
    bool fromFrames;  // false: the form needs the decoded values
  };
  const Form forms[] = {
      {false, {".", false, nullptr}, true}, {false, {",", true, nullptr}, true},
      {false, {"::", true, nullptr}, false}, {false, {".", true, &noLimits}, false},
      {true, {}, true},
  };
  for (const Form& form : forms) {
    StringOutput byRecord;
    StringOutput byFrame;
    auto makeWriter = [&](ByteOutput& out) -> std::unique_ptr<RecordWriter> {
      if (form.json) return std::make_unique<JsonLinesWriter>(out);
      return std::make_unique<CsvWriter>(out, form.csv);
    };
    const std::unique_ptr<RecordWriter> recordWriter = makeWriter(byRecord);
    for (const TelemetryRecord& record : sink.records) recordWriter->write(record);
    const std::unique_ptr<RecordWriter> frameWriter = makeWriter(byFrame);
    FrameWriterSink frameSink(*frameWriter);
    ReaderState frameState;
    reader.decodeBytes(frameState, frameSink, log);
    EXPECT_EQ(frameSink.framesTaken, form.fromFrames ? static_cast<int>(sink.records.size()) : 0)
        << form.json << " " << form.csv.decimalSeparator;
    EXPECT_TRUE(byFrame.text == byRecord.text)
        << (form.json ? "json" : "csv " + form.csv.decimalSeparator) << ": "
        << byFrame.text.size() << " bytes from the frames, " << byRecord.text.size()
        << " from the records";
  }
}

// Text built in place in the output's buffer arrives whole and in order,
// also where it crosses the buffer's end or exceeds the buffer; a failed
// output drops it and reports the failure.
TEST(OutputInPlaceTest, textWrittenInPlaceArrivesInOrder) {
  const std::string path = ::testing::TempDir() + "value_texts_in_place.out";
  std::string expected;
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path, {}));
    for (int n = 0; n < 3000; ++n) {
      const std::size_t size = n == 1500 ? (3u << 20) : 1000 + static_cast<std::size_t>(n % 7);
      char* p = out.beginWrite(size + 64);
      const std::string text(size, static_cast<char>('a' + n % 26));
      std::memcpy(p, text.data(), text.size());
      out.endWrite(p + text.size());
      expected += text;
      if (n % 3 == 0) {
        out.write("|");
        expected += "|";
      }
    }
    ASSERT_TRUE(out.commit()) << out.error();
  }
  const std::string written = testsupport::ReadFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);

  OutputFile full;
  if (!full.open("/dev/full", {})) GTEST_SKIP() << "no /dev/full";
  for (int n = 0; n < 3000; ++n) {
    char* p = full.beginWrite(1024);
    std::memset(p, 'x', 1000);
    full.endWrite(p + 1000);
  }
  EXPECT_FALSE(full.commit());
  EXPECT_FALSE(full.error().empty());
}

}  // namespace
}  // namespace quorvex
