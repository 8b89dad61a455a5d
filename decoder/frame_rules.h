#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

namespace quorvex {

// How the frames of a log are told apart: by their first bytes and their
// length alone. The frame interpreter decides by these rules on the stored
// frame, and the log reader's frame counter on a frame's raw bytes before any
// unescaping, so a log counted and the same log decoded cannot disagree.
//
//   position  1    2..7               8    9 ... 108
//   timestamp 09   the reception time text, up to the frame's last byte
//   telemetry 00   A2 A2 6A B0 B2 B4  Ex   fields, the last at 108
//   other     anything else
//
//   09       command byte of the logging software's own timestamp frames
//   00       KISS data command, port 0
//   A2..B4   destination QQ5XYZ, each character shifted left by one bit
//   Ex       the destination's SSID octet; only its high nibble counts

inline constexpr std::uint8_t kTimestampCommand = 0x09;

inline constexpr std::uint8_t kTelemetryPrefix[] = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
inline constexpr std::uint8_t kTelemetrySsidHighNibble = 0xE0;
// The prefix and the SSID octet: what a frame needs to be telemetry.
inline constexpr std::size_t kTelemetryAddressSize = sizeof kTelemetryPrefix + 1;  // bytes

// A telemetry frame carries its last field at position 108.
inline constexpr int kTelemetryFrameMinLength = 108;  // bytes

// A frame's length is kept in 16 signed bits, as the logs' first reader kept
// it; a longer timestamp frame reads as one of length 0 and carries no time.
inline constexpr std::size_t kLongestTimedFrame = std::numeric_limits<std::int16_t>::max();
// Nothing of a frame beyond this position is kept, nor read as time text.
inline constexpr std::size_t kLastTimeTextPosition = 512;

// gr-satellites and SatNOGS logs carry the time of a timestamp frame as a
// binary count (see BinaryTimestampText) in a frame of exactly this length.
inline constexpr std::size_t kBinaryTimeFrameLength = 9;  // bytes

enum class FrameKind {
  Timestamp,           // set the reception time
  Telemetry,           // became a record
  ShortTelemetry,      // telemetry frame too short to hold all fields; skipped
  TelemetryNotStored,  // telemetry frame for which the sink had no room
  Other,               // any other frame; ignored
};

// Whether a frame that begins with `first` is a timestamp frame.
constexpr bool IsTimestampCommand(std::uint8_t first) { return first == kTimestampCommand; }

// Whether the kTelemetryAddressSize bytes at `frame` address the satellite's
// telemetry destination.
inline bool HasTelemetryAddress(const std::uint8_t* frame) {
  return std::memcmp(frame, kTelemetryPrefix, sizeof kTelemetryPrefix) == 0 &&
         (frame[sizeof kTelemetryPrefix] & 0xF0) == kTelemetrySsidHighNibble;
}

// Whether a telemetry frame of `length` bytes holds every field; a shorter
// one would leave fields to bytes that no frame of its own carried.
constexpr bool HoldsAllTelemetryFields(std::size_t length) {
  return length >= static_cast<std::size_t>(kTelemetryFrameMinLength);
}

// The kind of a frame of `length` bytes by these rules, a sink's room left
// aside (never TelemetryNotStored). `head` holds the frame's first bytes, at
// least kTelemetryAddressSize of them where the frame has as many.
inline FrameKind ClassifyFrame(const std::uint8_t* head, std::size_t length) {
  if (length >= 1 && IsTimestampCommand(head[0])) return FrameKind::Timestamp;
  if (length < kTelemetryAddressSize || !HasTelemetryAddress(head)) return FrameKind::Other;
  return HoldsAllTelemetryFields(length) ? FrameKind::Telemetry : FrameKind::ShortTelemetry;
}

// Where the time text begins in a timestamp frame: position 2.
inline constexpr std::size_t kTimeTextOffset = 1;

// How many bytes of a timestamp frame of `length` bytes are its time text:
// positions 2 to length - 1 (the last byte closes the text), no further than
// position 512, and none in a frame longer than kLongestTimedFrame.
constexpr std::size_t TimeTextSize(std::size_t length) {
  if (length > kLongestTimedFrame) return 0;
  const std::size_t last = std::min(length == 0 ? 0 : length - 1, kLastTimeTextPosition);
  return last < 2 ? 0 : last - 1;
}

// The time text of a timestamp frame of `length` bytes whose first bytes are
// `head`; empty where the frame has none or `head` does not hold it all.
inline std::string_view TimeText(std::span<const std::uint8_t> head, std::size_t length) {
  const std::size_t size = TimeTextSize(length);
  if (size == 0 || head.size() < kTimeTextOffset + size) return {};
  return {reinterpret_cast<const char*>(head.data()) + kTimeTextOffset, size};
}

}  // namespace quorvex
