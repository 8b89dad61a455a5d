#include "outputs/json_lines_writer.h"

#include "decoder/number_format.h"

namespace quorvex {

void AppendJsonString(std::string& out, std::string_view text, TextEncoding encoding) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else if (byte < 0x80 || encoding == TextEncoding::Utf8) {
          out.push_back(c);
        } else {  // Latin-1 code point U+0080..U+00FF in two UTF-8 bytes
          out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
          out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
  }
  out.push_back('"');
}

void JsonLinesWriter::write(const TelemetryRecord& record) {
  line_.assign("{\"record\":");
  line_.append(std::to_string(++recordNumber_));
  line_.append(",\"rxTime\":");
  AppendJsonString(line_, record.rxTime);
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
