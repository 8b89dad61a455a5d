/*
 * Checks `CsvWriter`'s output byte for byte. The header holds 41 captions each followed by ";",
 * then CRLF. Each record becomes 41 values with two decimals, each followed by ";". The tests also
 * cover a decimal comma, and optional time, address and tag columns, which are quoted only when
 * needed.
 */
#include "tests/support/reception_times.h"
#include "outputs/csv_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorvex {
namespace {

std::string Repeat(const std::string& field, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += field;
  return text;
}

TelemetryRecord KnownRecord() {
  TelemetryRecord record;
  record.rxTime = testsupport::TimeOf("2017-07-11 12:34:56.789 UTC");
  record.addressText = "ABCDE -> QQ5XYZ";
  record.tagText = "QVX1";
  record.values[0] = 4660;
  record.values[3] = 4.1;
  // Values are rounded to two decimals, so 16100.000000000002 is written as 16100.00 and
  // 99.7220497901476 as 99.72.
  record.values[8] = 16100.000000000002;
  record.values[15] = -12;
  record.values[22] = 99.7220497901476;
  record.values[26] = -327680;
  record.values[40] = 0.05;
  return record;
}

// The known record's line: `values[i]` is the (i+1)-th field, and unset values print as 0.00.
const std::string kKnownValues =
    "4660.00;0.00;0.00;4.10;0.00;0.00;0.00;0.00;16100.00;0.00;0.00;0.00;0.00;0.00;0.00;-12.00;"
    "0.00;0.00;0.00;0.00;0.00;0.00;99.72;0.00;0.00;0.00;-327680.00;0.00;0.00;0.00;0.00;0.00;"
    "0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.05;";

TEST(CsvWriterTest, headerListsTheCaptionsEachFollowedBySemicolon) {
  const std::string header = CsvWriter::headerLine();
  EXPECT_EQ(header.rfind("Packet Counter;Command Counter;Status;Boost1 Volt;", 0), 0u);
  EXPECT_TRUE(header.ends_with(";Reboot Counter;GPS Status;\r\n"));
  // 41 semicolons, one after each caption.
  EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 41);
}

TEST(CsvWriterTest, writesHeaderAndOneLinePerRecordByteForByte) {
  StringOutput out;
  CsvWriter writer(out);
  writer.start();
  // A default record gives 41 fields of "0.00;".
  writer.write(TelemetryRecord{});
  writer.write(KnownRecord());
  writer.finish();
  // `start()` writes the header and `finish()` adds nothing after the last record line.
  EXPECT_EQ(out.text,
            CsvWriter::headerLine() + Repeat("0.00;", 41) + "\r\n" + kKnownValues + "\r\n");
}

TEST(CsvWriterTest, noRecordsGivesTheHeaderAlone) {
  StringOutput out;
  CsvWriter writer(out);
  writer.start();
  writer.finish();
  EXPECT_EQ(out.text, CsvWriter::headerLine());
}

TEST(CsvWriterTest, decimalCommaChangesOnlyTheNumbers) {
  StringOutput out;
  // Without `start()` no header is written, so the output is the record line alone.
  CsvWriter writer(out, {.decimalSeparator = ","});
  writer.write(KnownRecord());
  std::string expected = kKnownValues;
  // The line holds only digits, signs, points and semicolons, so replacing every point with a
  // comma changes exactly the decimal separators.
  std::replace(expected.begin(), expected.end(), '.', ',');
  EXPECT_EQ(out.text, expected + "\r\n");
}

TEST(CsvWriterTest, timeColumnsComeFirstAndAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string tag;
    std::string field;
  };
  // A tag holding ";", a quote, CR or LF is quoted, with each inner quote doubled: A;B" becomes
  // "A;B""".
  const Case cases[] = {
      {"QVX1", "QVX1;"},
      {"A;B\"", "\"A;B\"\"\";"},
      {"\r\nAB", "\"\r\nAB\";"},
  };
  for (const Case& c : cases) {
    TelemetryRecord record = KnownRecord();
    record.tagText = c.tag;
    StringOutput out;
    CsvWriter writer(out, {.withTime = true});
    writer.start();
    writer.write(record);
    EXPECT_EQ(out.text, "RX Time;Address;Tag;" + CsvWriter::headerLine() +
                            "2017-07-11 12:34:56.789 UTC;ABCDE -> QQ5XYZ;" + c.field +
                            kKnownValues + "\r\n")
        << c.tag;
  }
}

}  // namespace
}  // namespace quorvex
