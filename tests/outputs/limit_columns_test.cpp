/*
 * Checks that a limit table adds a state of "ok", "yellow" or "red" for each value. In JSON it is
 * a trailing "limits" array; in CSV it is one state column per value after the value columns.
 * Output written without limits stays byte for byte as it was.
 */
#include <gtest/gtest.h>

#include "tests/support/reception_times.h"
#include "analysis/limits.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"

namespace quorvex {
namespace {

// These are indexes into record.values for the two parameters that the limit text names by
// caption.
constexpr int kBatteryVolt = 6;
constexpr int kBatteryTemp = 20;

// Battery Volt 8.5 lies exactly on its red-high threshold, so within it but
// above yellow-high: yellow. Battery Temp -10 lies below red-low: red.
TelemetryRecord Record() {
  TelemetryRecord record;
  record.rxTime = testsupport::TimeOf("2017-07-11 12:34:56.789 UTC");
  // 85 / 10.0 is exactly 8.5 in binary, so the value sits on the threshold itself and not just
  // beside it.
  record.values[kBatteryVolt] = 85 / 10.0;
  record.values[kBatteryTemp] = -10;
  return record;
}

LimitTable Limits() {
  // Each line gives four thresholds, used here in the order red-low, yellow-low, yellow-high,
  // red-high. So -10 is below -5 and gives red, and 8.5 is above 8.3 but not above 8.5 and gives
  // yellow.
  return ParseLimits("Battery Volt = 6.6 7.0 8.3 8.5\nBattery Temp = -5 0 40 45\n").table;
}

TEST(LimitColumns, JsonAddsOneStatePerValue) {
  const LimitTable limits = Limits();
  StringOutput out;
  JsonLinesWriter writer(out, &limits);
  writer.write(Record());
  std::string expected = "[";
  for (int i = 0; i < kParameterCount; ++i) {
    if (i != 0) expected += ",";
    expected += i == kBatteryVolt ? "\"yellow\"" : i == kBatteryTemp ? "\"red\"" : "\"ok\"";
  }
  expected += "]}\n";
  // at + 10 skips the ten characters of ,"limits": and leaves only the array and the line's
  // closing "}\n".
  const std::size_t at = out.text.find(",\"limits\":");
  ASSERT_NE(at, std::string::npos) << out.text;
  EXPECT_EQ(out.text.substr(at + 10), expected);
  // Without limits the line ends after the values, as before.
  StringOutput plain;
  JsonLinesWriter plainWriter(plain);
  plainWriter.write(Record());
  // Cutting the limited line at the limits key and closing it must give the plain line exactly.
  EXPECT_EQ(plain.text, out.text.substr(0, at) + "}\n");
}

TEST(LimitColumns, CsvAppendsStateColumnsBehindTheValues) {
  const LimitTable limits = Limits();
  StringOutput out;
  CsvWriter writer(out, {.withTime = true, .limits = &limits});
  writer.start();
  writer.write(Record());
  StringOutput plain;
  CsvWriter plainWriter(plain, {.withTime = true});
  plainWriter.start();
  plainWriter.write(Record());

  const std::size_t headerEnd = plain.text.find("\r\n");
  const std::string plainHeader = plain.text.substr(0, headerEnd);
  // The row starts after the header's CRLF, at headerEnd + 2, and stops before its own CRLF, which
  // is why size - headerEnd - 4 characters are taken.
  const std::string plainRow = plain.text.substr(headerEnd + 2, plain.text.size() - headerEnd - 4);
  std::string limitHeader, limitRow;
  for (int i = 0; i < kParameterCount; ++i) {
    // Each state column is headed by the parameter caption plus " limit", and every column ends in
    // ';'. The plain header and row already end in ';', so the state columns follow them directly.
    limitHeader += std::string(ParameterCatalogue::caption(i)) + " limit;";
    limitRow += i == kBatteryVolt ? "yellow;" : i == kBatteryTemp ? "red;" : "ok;";
  }
  // The value columns keep their places; the states follow them.
  EXPECT_EQ(out.text, plainHeader + limitHeader + "\r\n" + plainRow + limitRow + "\r\n");
}

}  // namespace
}  // namespace quorvex
