#include "outputs/json_lines_writer.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(JsonLinesWriterTest, writesOneNumberedObjectPerLine) {
  TelemetryRecord record;
  record.rxTime = "2017-07-11 12:34:56.789 UTC";
  record.addressText = "ABCDE -> QQ5XYZ";
  record.tagText = "QVX1";
  record.values[0] = 4660;
  record.values[8] = 16100.000000000002;
  record.values[22] = 192.37211974095038;
  record.values[26] = -327680;
  record.values[3] = 12.3;

  StringOutput out;
  JsonLinesWriter writer(out);
  writer.write(record);
  writer.write(TelemetryRecord{});
  const std::string first =
      "{\"record\":1,\"rxTime\":\"2017-07-11 12:34:56.789 UTC\",\"address\":\"ABCDE -> "
      "QQ5XYZ\",\"tag\":\"QVX1\",\"values\":[4660,0,0,12.3,0,0,0,0,16100.000000000002,0,0,0,0,0,"
      "0,0,0,0,0,0,0,0,192.37211974095038,0,0,0,-327680,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}\n";
  const std::string second =
      "{\"record\":2,\"rxTime\":\"\",\"address\":\"\",\"tag\":\"\",\"values\":[0,0,0,0,0,0,0,0,0,"
      "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}\n";
  EXPECT_EQ(out.text, first + second);
}

TEST(JsonLinesWriterTest, textsAreLatin1BytesWrittenAsEscapedUtf8) {
  struct Case {
    std::string latin1;
    std::string json;
  };
  const Case cases[] = {
      {"AB", "\"AB\""},
      {"\"\\", "\"\\\"\\\\\""},
      {std::string("\0\x1f\n\r\t", 5), "\"\\u0000\\u001f\\n\\r\\t\""},
      {"\xC0\xDB\xFF", "\"\xC3\x80\xC3\x9B\xC3\xBF\""},  // À Û ÿ
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.latin1);
    EXPECT_EQ(out, c.json);
  }
  std::string path;
  AppendJsonString(path, "/logs/d\xC3\xA9j\xC3\xA0/\"a\".kss", TextEncoding::Utf8);
  EXPECT_EQ(path, "\"/logs/d\xC3\xA9j\xC3\xA0/\\\"a\\\".kss\"");
}

}  // namespace
}  // namespace quorvex
