#include "cli/info_report.h"

#include <algorithm>

#include "decoder/visible_text.h"
#include "outputs/json_lines_writer.h"

namespace quorvex::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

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

void AddToTotal(LogStatistics& total, const LogStatistics& log) {
  ReceptionTime earliest = total.firstRxTime;
  ReceptionTime latest = total.lastRxTime;
  total.add(log);
  for (const ReceptionTime* time : {&log.firstRxTime, &log.lastRxTime}) {
    if (!time->known()) continue;
    if (!earliest.known() || (time->ms && (!earliest.ms || *time->ms < *earliest.ms)))
      earliest = *time;
    if (!latest.ms || (time->ms && *time->ms > *latest.ms)) latest = *time;
  }
  total.firstRxTime = earliest;
  total.lastRxTime = latest;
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
  text("firstRxTime", FormatReceptionTime(s.firstRxTime));
  text("lastRxTime", FormatReceptionTime(s.lastRxTime));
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
  row("first rx time",
      s.firstRxTime.known() ? VisibleFrameText(FormatReceptionTime(s.firstRxTime)) : "-");
  row("last rx time",
      s.lastRxTime.known() ? VisibleFrameText(FormatReceptionTime(s.lastRxTime)) : "-");
  return block;
}

}  // namespace quorvex::cli
