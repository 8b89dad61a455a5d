#pragma once

// Small frame builders for the decoder tests. Every byte is laid down here,
// independently of the decoder, so that a test compares two separate sides.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::test {

using Bytes = std::vector<std::uint8_t>;

// Writes `bytes` into `frame` from FrameBuffer position `position` (counted
// from 1) on, growing the frame where needed.
inline void Put(Bytes& frame, int position, const Bytes& bytes) {
  const auto first = static_cast<std::size_t>(position - 1);
  if (frame.size() < first + bytes.size()) frame.resize(first + bytes.size());
  std::size_t i = first;
  for (std::uint8_t byte : bytes) frame[i++] = byte;
}

// A telemetry frame of `length` bytes: KISS data command, destination QQ5XYZ
// with SSID octet 0xE0, source call sign ABCDEF, and zeros everywhere else.
inline Bytes TelemetryFrame(std::size_t length = 108) {
  Bytes frame(length, 0x00);
  const Bytes header = {0x00,                                // KISS data frame
                        0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4,  // Q Q 5 X Y Z, shifted
                        0xE0,                                // destination SSID
                        0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C,  // A B C D E F, shifted
                        0x61, 0x03, 0xF0};                   // source SSID, UI, no layer 3
  for (std::size_t i = 0; i < header.size() && i < length; ++i) frame[i] = header[i];
  return frame;
}

// A timestamp frame: command byte 9, the text, then one closing byte that is
// not part of the text.
inline Bytes TimestampFrame(std::string_view text, char last = '\n') {
  Bytes frame(text.size() + 2);
  frame.front() = 0x09;
  std::copy(text.begin(), text.end(), frame.begin() + 1);
  frame.back() = static_cast<std::uint8_t>(last);
  return frame;
}

// A frame's bytes with FEND and FESC escaped, without the framing FENDs.
inline Bytes Escape(const Bytes& frame) {
  Bytes out;
  for (std::uint8_t byte : frame) {
    if (byte == 0xC0) {
      out.insert(out.end(), {0xDB, 0xDC});
    } else if (byte == 0xDB) {
      out.insert(out.end(), {0xDB, 0xDD});
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

// The KISS form of one frame: FEND, the escaped bytes, FEND.
inline void AppendKiss(Bytes& out, const Bytes& frame) {
  const Bytes escaped = Escape(frame);
  out.push_back(0xC0);
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(0xC0);
}

inline Bytes Kiss(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& frame : frames) AppendKiss(out, frame);
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorvex::test
