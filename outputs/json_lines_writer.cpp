#include "outputs/json_lines_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/decimal_digits.h"
#include "decoder/frame_interpreter.h"
#include "decoder/number_format.h"
#include "outputs/value_texts.h"

namespace quorvex {

namespace {

// Whether `text` is written as it is: no quote, backslash or control byte
// and, in Latin-1, no byte of two UTF-8 bytes. Eight bytes a step, each
// tested in its own lane of a 64-bit word.
bool IsPlainText(std::string_view text, TextEncoding encoding) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const bool latin1 = encoding == TextEncoding::Latin1;
  const std::size_t size = text.size();
  if (size < 8) {
    bool escaped = false;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      escaped |= byte < 0x20 || (latin1 && byte > 0x7F) || byte == '"' || byte == '\\';
    }
    return !escaped;
  }
  auto hasZeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  const std::uint64_t highBits = latin1 ? kHighBits : 0;
  std::uint64_t escaped = 0;
  auto test = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // A byte below 0x20 has its high bit set after the subtraction and
    // clear before it (a word holds one if any lane shows it so); the two
    // characters are zero bytes after the exclusive or.
    escaped |= ((word - 0x2020202020202020) & ~word & kHighBits) | (word & highBits);
    escaped |= hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '\\'));
  };
  for (std::size_t at = 0; at + 8 <= size; at += 8) test(at);
  if (size % 8 != 0) test(size - 8);  // the last word overlaps the one before
  return escaped == 0;
}

}  // namespace

char* WriteJsonString(char* out, std::string_view text, TextEncoding encoding) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  if (IsPlainText(text, encoding)) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '"';
    return out;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        *out++ = '\\';
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        *out++ = '\\';
        break;
      case '\b':
        *out++ = '\\';
        *out++ = 'b';
        break;
      case '\f':
        *out++ = '\\';
        *out++ = 'f';
        break;
      case '\n':
        *out++ = '\\';
        *out++ = 'n';
        break;
      case '\r':
        *out++ = '\\';
        *out++ = 'r';
        break;
      case '\t':
        *out++ = '\\';
        *out++ = 't';
        break;
      default:
        if (byte < 0x20) {
          std::memcpy(out, "\\u00", 4);
          out += 4;
          *out++ = kHex[byte >> 4];
          *out++ = kHex[byte & 0x0F];
        } else if (byte < 0x80 || encoding == TextEncoding::Utf8) {
          *out++ = c;
        } else {  // Latin-1 code point U+0080..U+00FF in two UTF-8 bytes
          *out++ = static_cast<char>(0xC0 | (byte >> 6));
          *out++ = static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
  }
  *out++ = '"';
  return out;
}

void AppendJsonString(std::string& out, std::string_view text, TextEncoding encoding) {
  const std::size_t size = out.size();
  out.resize(size + JsonStringRoom(text));
  char* const begin = out.data();
  out.resize(static_cast<std::size_t>(WriteJsonString(begin + size, text, encoding) - begin));
}

namespace {

char* WriteLiteral(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

// Room in the output for one line, and the line up to its values written;
// `begin` is where the line starts.
char* JsonLinesWriter::beginLine(std::string_view rxTime, std::string_view address,
                                 std::string_view tag, char*& begin) {
  const std::size_t room = 96 + JsonStringRoom(rxTime) + JsonStringRoom(address) +
                           JsonStringRoom(tag) + kParameterCount * (kValueTextRoom + 1) +
                           (limits_ != nullptr ? 16 + kParameterCount * 10 : 0);
  begin = out_.beginWrite(room);
  char* p = WriteLiteral(begin, "{\"record\":");
  p = WriteInteger(p, static_cast<std::int64_t>(recordNumber_ + 1));
  p = WriteLiteral(p, ",\"rxTime\":");
  p = WriteJsonString(p, rxTime);
  p = WriteLiteral(p, ",\"address\":");
  p = WriteJsonString(p, address);
  p = WriteLiteral(p, ",\"tag\":");
  p = WriteJsonString(p, tag);
  return WriteLiteral(p, ",\"values\":[");
}

// The line is written in place into the output, its values from their raw
// readings; a record whose values came from no frame is formatted the
// general way below.
bool JsonLinesWriter::writeInPlace(const TelemetryRecord& record) {
  char* begin = nullptr;
  char* p = beginLine(timeTexts_.of(record.rxTime), record.addressText, record.tagText, begin);
  p = WriteJsonValues(p, record.values);
  if (p == nullptr) {
    out_.endWrite(begin);
    return false;
  }
  *p++ = ']';
  if (limits_ != nullptr) {
    p = WriteLiteral(p, ",\"limits\":[");
    for (int i = 0; i < kParameterCount; ++i) {
      if (i != 0) *p++ = ',';
      *p++ = '"';
      p = WriteLiteral(p, LimitStateName(limits_->classify(i, record.values[static_cast<std::size_t>(i)])));
      *p++ = '"';
    }
    *p++ = ']';
  }
  p = WriteLiteral(p, "}\n");
  out_.endWrite(p);
  ++recordNumber_;
  return true;
}

// Limit states are classified from the decoded values, so lines with limits
// go through the record.
const std::string& JsonLinesWriter::addressAndTag(TelemetryBytes frame) {
  std::array<std::uint8_t, kAddressTagKeySize> key;
  std::memcpy(key.data(), frame.data() + 1, 12);
  const std::string_view tag = TagText(frame);
  std::memcpy(key.data() + 12, tag.data(), kTagTextSize);
  if (addressAndTag_.empty() || key != addressTagKey_) {
    addressTagKey_ = key;
    char address[kAddressTextSize];
    WriteAddressText(frame, address);
    const std::string_view addressText(address, sizeof address);
    addressAndTag_.resize(32 + JsonStringRoom(addressText) + JsonStringRoom(tag));
    char* const begin = addressAndTag_.data();
    char* p = WriteLiteral(begin, ",\"address\":");
    p = WriteJsonString(p, addressText);
    p = WriteLiteral(p, ",\"tag\":");
    p = WriteJsonString(p, tag);
    p = WriteLiteral(p, ",\"values\":[");
    addressAndTag_.resize(static_cast<std::size_t>(p - begin));
  }
  return addressAndTag_;
}

bool JsonLinesWriter::writeFrame(TelemetryBytes frame, const ReceptionTime& time) {
  const std::string_view rxTime = timeTexts_.of(time);
  if (limits_ != nullptr || recordNumber_ >= kInPlaceRecordLimit) return false;
  const std::string& addressAndTag = this->addressAndTag(frame);
  char* const begin = out_.beginWrite(64 + JsonStringRoom(rxTime) + addressAndTag.size() +
                                      kParameterCount * (kValueTextRoom + 1));
  char* p = WriteLiteral(begin, "{\"record\":");
  p = WriteInteger(p, static_cast<std::int64_t>(recordNumber_ + 1));
  p = WriteLiteral(p, ",\"rxTime\":");
  p = WriteJsonString(p, rxTime);
  p = WriteLiteral(p, addressAndTag);
  p = WriteJsonValues(p, frame);
  p = WriteLiteral(p, "]}\n");
  out_.endWrite(p);
  ++recordNumber_;
  return true;
}

void JsonLinesWriter::prepareFrame(TelemetryBytes frame) {
  if (limits_ == nullptr) PrefetchJsonValueTexts(frame);
}

void JsonLinesWriter::write(const TelemetryRecord& record) {
  if (recordNumber_ < kInPlaceRecordLimit && writeInPlace(record)) return;
  line_.assign("{\"record\":");
  line_.append(std::to_string(++recordNumber_));
  line_.append(",\"rxTime\":");
  AppendJsonString(line_, timeTexts_.of(record.rxTime));
  line_.append(",\"address\":");
  AppendJsonString(line_, record.addressText);
  line_.append(",\"tag\":");
  AppendJsonString(line_, record.tagText);
  line_.append(",\"values\":[");
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    if (i != 0) line_.push_back(',');
    line_.append(FormatShortest(record.values[i]));
  }
  line_.push_back(']');
  if (limits_ != nullptr) {
    line_.append(",\"limits\":[");
    for (int i = 0; i < kParameterCount; ++i) {
      if (i != 0) line_.push_back(',');
      line_.push_back('"');
      line_.append(LimitStateName(limits_->classify(i, record.values[static_cast<std::size_t>(i)])));
      line_.push_back('"');
    }
    line_.push_back(']');
  }
  line_.append("}\n");
  out_.write(line_);
}

}  // namespace quorvex
