/*
 * Checks the JSON Lines output of telemetry records. Each record becomes one object line, numbered
 * from 1, holding the reception time, the address and tag texts as escaped JSON strings, and the
 * values as a number array. AppendJsonString is checked against fixed cases, and also against an
 * independent byte-by-byte escaper for every byte value at every place, in both text encodings.
 * Lines that writeFrame builds straight from frame bytes must equal the lines written from decoded
 * records, including when the address or tag changes between frames.
 */
#include "outputs/json_lines_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "tests/support/frames.h"

namespace quorvex {
namespace {

// The second write gets an empty record, and its line still carries record number 2. So the writer
// counts its writes whatever their content, and empty texts and zero values are written as "" and
// 0.
TEST(JsonLinesWriterTest, writesOneNumberedObjectPerLine) {
  TelemetryRecord record;
  record.rxTime = testsupport::TimeOf("2017-07-11 12:34:56.789 UTC");
  record.addressText = "ABCDE -> QQ5XYZ";
  record.tagText = "QVX1";
  record.values[0] = 4660;
  // The expected line keeps every digit of 16100.000000000002 and 192.37211974095038, so the
  // writer uses the shortest text that reads back as the same double rather than rounding.
  record.values[8] = 16100.000000000002;
  record.values[22] = 192.37211974095038;
  record.values[26] = -327680;
  record.values[3] = 12.3;

  StringOutput out;
  JsonLinesWriter writer(out);
  writer.write(record);
  writer.write(TelemetryRecord{});
  // Keys come in the fixed order record, rxTime, address, tag, values, and each line ends in a
  // single "\n".
  const std::string first =
      "{\"record\":1,\"rxTime\":\"2017-07-11 12:34:56.789 UTC\",\"address\":\"ABCDE -> "
      "QQ5XYZ\",\"tag\":\"QVX1\",\"values\":[4660,0,0,12.3,0,0,0,0,16100.000000000002,0,0,0,0,0,"
      "0,0,0,0,0,0,0,0,192.37211974095038,0,0,0,-327680,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}\n";
  const std::string second =
      "{\"record\":2,\"rxTime\":\"\",\"address\":\"\",\"tag\":\"\",\"values\":[0,0,0,0,0,0,0,0,0,"
      "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}\n";
  // Both lines go to one output back to back with nothing between them, so the whole text must
  // match exactly.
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
    // Without an encoding argument the text is taken as Latin-1, as the last case shows: 0xC0
    // becomes C3 80.
    AppendJsonString(out, c.latin1);
    EXPECT_EQ(out, c.json);
  }
  std::string path;
  // With TextEncoding::Utf8, bytes from 0x80 up pass unchanged, so a path already in UTF-8 keeps
  // its characters while its quotes are still escaped.
  AppendJsonString(path, "/logs/d\xC3\xA9j\xC3\xA0/\"a\".kss", TextEncoding::Utf8);
  EXPECT_EQ(path, "\"/logs/d\xC3\xA9j\xC3\xA0/\\\"a\\\".kss\"");
}

// Plain texts are copied eight bytes at a time, so every byte value is tried
// at every place of texts up to two words and a bit long, among plain
// letters, in both encodings, against a byte-by-byte reference.
TEST(JsonLinesWriterTest, everyByteValueIsEscapedAtEveryPlace) {
  auto reference = [](const std::string& text, TextEncoding encoding) {
    std::string json = "\"";
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      char escape[8];
      if (byte == '"' || byte == '\\') {
        json += {'\\', c};
      } else if (byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
        // The position of c in "\b\f\n\r\t" picks the letter at the same position in "bfnrt"; '\n'
        // is at index 2 and gives "\\n".
        json += {'\\', "bfnrt"[std::string_view("\b\f\n\r\t").find(c)]};
      } else if (byte < 0x20) {
        // The escape text is backslash, u, four hex digits and the terminator, 7 bytes, so the
        // 8-byte buffer holds it.
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        json += escape;
      } else if (byte < 0x80 || encoding == TextEncoding::Utf8) {
        json += c;
      } else {
        json += {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
      }
    }
    return json + "\"";
  };
  int mismatches = 0;
  for (const TextEncoding encoding : {TextEncoding::Latin1, TextEncoding::Utf8}) {
    for (std::size_t length = 1; length <= 17; ++length) {
      for (std::size_t place = 0; place < length; ++place) {
        for (int value = 0; value < 256; ++value) {
          // Each text is filled with 'k' and one byte is replaced, so any mismatch comes from that
          // byte's value at that place.
          std::string text(length, 'k');
          text[place] = static_cast<char>(value);
          std::string written;
          AppendJsonString(written, text, encoding);
          // Only the first five mismatches are printed, to keep the log short; all of them are
          // counted for the check below.
          if (written != reference(text, encoding) && ++mismatches <= 5)
            ADD_FAILURE() << "byte " << value << " at " << place << " of " << length << ": "
                          << written;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Lines written from frames take the address and tag of the frame before
// while its address and tag bytes stay, and make them anew where any of
// them changes; each line equals the one written from the frame's record.
TEST(JsonLinesWriterTest, framesOfOneAndOfOtherAddressesAndTags) {
  using testsupport::Bytes;
  using testsupport::Put;
  // Each frame starts from the same telemetry frame and changes only the source bytes at offset
  // 10, the tag at 100 and a two-byte counter at 42. Every other byte stays the same across the
  // sequence.
  auto frame = [](const Bytes& source, const Bytes& tag, std::uint8_t counter) {
    Bytes bytes = testsupport::TelemetryFrame();
    Put(bytes, 10, source);  // two letters of the source callsign, shifted
    Put(bytes, 100, tag);
    Put(bytes, 42, {counter, 0});
    return bytes;
  };
  const Bytes plain = {0x82, 0x84};  // "AB"
  const Bytes quote = {0x44, 0x5C};  // '"' and '.', shifted
  // The sequence repeats an address and tag, changes the address and returns, then repeats a tag
  // holding a quote, a NUL and a high byte, and ends with a new tag. The frame writer therefore
  // has to both reuse and rebuild its address and tag texts.
  const std::vector<Bytes> frames = {
      frame(plain, {'Q', 'V', 'X', '1'}, 1),   frame(plain, {'Q', 'V', 'X', '1'}, 2),
      frame(quote, {'Q', 'V', 'X', '1'}, 3),   frame(plain, {'Q', 'V', 'X', '1'}, 4),
      frame(plain, {'"', 0x00, 0xE9, '1'}, 5), frame(plain, {'"', 0x00, 0xE9, '1'}, 6),
      frame(plain, {'Q', 'V', 'X', '2'}, 7)};
  StringOutput fromFrames;
  StringOutput fromRecords;
  JsonLinesWriter frameWriter(fromFrames);
  JsonLinesWriter recordWriter(fromRecords);
  for (const Bytes& bytes : frames) {
    const TelemetryBytes telemetry(bytes.data(), kTelemetryFrameMinLength);
    // writeFrame returns true when it wrote the line from the bytes, and here it must do so for
    // every frame.
    ASSERT_TRUE(frameWriter.writeFrame(telemetry, testsupport::TimeOf("2017-07-11 12:34:56.789 UTC")));
    TelemetryRecord record;
    record.rxTime = testsupport::TimeOf("2017-07-11 12:34:56.789 UTC");
    // The reference line comes from the same bytes, decoded into a record with the same reception
    // time, so any difference in the outputs comes from the frame path.
    DecodeTelemetryFrame(telemetry, record);
    recordWriter.write(record);
  }
  EXPECT_EQ(fromFrames.text, fromRecords.text);
  EXPECT_NE(fromFrames.text.find("\"tag\":\"\\\"\\u0000\xC3\xA9" "1\""), std::string::npos)
      << fromFrames.text;
}

}  // namespace
}  // namespace quorvex
