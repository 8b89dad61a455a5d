#pragma once

// What the archive's tests share: telemetry frames with known times, an
// archive read back as plain values, and the encodings the readers take,
// written here independently of the readers.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive/store/archive_store.h"
#include "tools/loggen/loggen.h"

namespace quorvex::archivetest {

// 2023-05-01 12:00:00 UTC in milliseconds since 1970.
inline constexpr std::int64_t kPassStartMs = 1682942400000;

struct TimedFrame {
  std::vector<std::uint8_t> bytes;  // AX.25, no KISS command byte
  std::int64_t timeMs = 0;
  bool operator==(const TimedFrame&) const = default;
};

// A pass of `records` telemetry frames from 2023-05-01 12:00:00 UTC, ten
// seconds apart, as the log generator makes it.
inline loggen::GeneratedPass Pass(int records, bool binaryTimestamps = false) {
  loggen::PassOptions options;
  options.records = records;
  options.start = "2023-05-01 12:00:00.000";
  options.secondsBetweenFrames = 10;
  options.binaryTimestamps = binaryTimestamps;
  return loggen::GeneratePassDetailed(options);
}

// Milliseconds since 1970 of the generator's "YYYY-MM-DD hh:mm:ss.mmm UTC",
// by the C library's calendar.
inline std::int64_t TimeOf(const std::string& text) {
  std::tm parts{};
  int milliseconds = 0;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
              &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&parts)) * 1000 + milliseconds;
}

// The pass's telemetry frames with their reception times.
inline std::vector<TimedFrame> Expected(const loggen::GeneratedPass& pass) {
  std::vector<TimedFrame> frames;
  for (std::size_t i = 0; i < pass.records.size(); ++i) {
    const loggen::Bytes frame = loggen::TelemetryFrame(pass.records[i]);
    frames.push_back({{frame.begin() + 1, frame.end()}, TimeOf(pass.rxTimes[i])});
  }
  return frames;
}

// The archive's telemetry frames in time order.
inline std::vector<TimedFrame> ArchivedFrames(archive::ArchiveStore& store) {
  std::vector<TimedFrame> frames;
  store.forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& frame) {
    frames.push_back({{frame.frame.begin(), frame.frame.end()}, frame.timeMs});
    return true;
  });
  return frames;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes, bool upper, bool spaced = false) {
  static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
  const char* digits = upper ? kUpper : kLower;
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (spaced && !text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

inline std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += kDigits[n >> 18 & 63];
    text += kDigits[n >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return text;
}

// "YYYY-MM-DD hh:mm:ss" of a time, by the C library's calendar.
inline std::string SecondsText(std::int64_t ms, char dateTimeSeparator = ' ',
                               char timeSeparator = ':') {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d%c%02d%c%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, dateTimeSeparator, parts.tm_hour, timeSeparator,
                parts.tm_min, timeSeparator, parts.tm_sec);
  return text;
}

// ".mmm" of a time.
inline std::string MillisecondsText(std::int64_t ms) {
  return "." + std::to_string(1000 + ms % 1000).substr(1);
}

}  // namespace quorvex::archivetest
