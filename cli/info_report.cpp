#include "cli/info_report.h"

#include <algorithm>

#include "outputs/json_lines_writer.h"

namespace quorvex::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the start of `bytes` and
// its code point, or 0 when there is none (overlong forms, surrogates and
// code points above U+10FFFF are not well-formed).
std::size_t Utf8Sequence(std::string_view bytes, char32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return length;
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
  out.append("\\x");
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

bool IsControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8Sequence(bytes.substr(i), codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string VisiblePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t length = Utf8Sequence(path.substr(i), codePoint);
    if (length == 0 || IsControl(codePoint)) {
      // A control character is escaped byte by byte, as a stray byte is.
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        AppendEscapedByte(out, static_cast<unsigned char>(path[i + k]));
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    if (codePoint == '\\')
      out.append("\\\\");
    else
      out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

std::string VisibleFrameText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) {
      AppendEscapedByte(out, byte);
    } else if (byte == '\\') {
      out.append("\\\\");
    } else if (byte < 0x80) {
      out.push_back(c);
    } else {  // Latin-1 U+00A0..U+00FF in two UTF-8 bytes
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

void AppendJsonPath(std::string& line, std::string_view path) {
  line += "\"path\":";
  if (IsUtf8(path)) {
    AppendJsonString(line, path, TextEncoding::Utf8);
    return;
  }
  std::string readable;
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t length = Utf8Sequence(path.substr(i), codePoint);
    if (length == 0) {
      readable.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
      ++i;
    } else {
      readable.append(path.substr(i, length));
      i += length;
    }
  }
  AppendJsonString(line, readable, TextEncoding::Utf8);
  line += ",\"pathHex\":\"";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(kHex[byte >> 4]);
    line.push_back(kHex[byte & 0x0F]);
  }
  line += '"';
}

std::string InfoJson(const std::string* path, std::size_t files, const LogStatistics& s) {
  std::string line = "{";
  if (path != nullptr) {
    AppendJsonPath(line, *path);
  } else {
    line += "\"path\":null,\"files\":" + std::to_string(files);
  }
  auto number = [&line](const char* key, std::uint64_t value) {
    line += ",\"";
    line += key;
    line += "\":" + std::to_string(value);
  };
  auto text = [&line](const char* key, const std::string& value) {
    line += ",\"";
    line += key;
    line += "\":";
    if (value.empty())
      line += "null";
    else
      AppendJsonString(line, value);
  };
  number("bytes", s.bytes);
  number("frames", s.frames);
  number("timestampFrames", s.timestampFrames);
  number("records", s.records);
  number("shortFrames", s.shortFrames);
  number("otherFrames", s.otherFrames);
  text("firstRxTime", s.firstRxTime);
  text("lastRxTime", s.lastRxTime);
  line += "}\n";
  return line;
}

std::string InfoText(const std::string& title, const LogStatistics& s) {
  std::string block = title + "\n";
  auto row = [&block](std::string_view label, const std::string& value) {
    constexpr std::size_t kLabelWidth = 18;
    block.append("  ").append(label);
    if (label.size() < kLabelWidth) block.append(kLabelWidth - label.size(), ' ');
    block.append(value).push_back('\n');
  };
  row("bytes", std::to_string(s.bytes));
  row("frames", std::to_string(s.frames));
  row("timestamp frames", std::to_string(s.timestampFrames));
  row("records", std::to_string(s.records));
  row("short frames", std::to_string(s.shortFrames));
  row("other frames", std::to_string(s.otherFrames));
  row("first rx time", s.firstRxTime.empty() ? "-" : VisibleFrameText(s.firstRxTime));
  row("last rx time", s.lastRxTime.empty() ? "-" : VisibleFrameText(s.lastRxTime));
  return block;
}

}  // namespace quorvex::cli
