#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decoder/reader_state.h"

namespace quorvex {

// Little-endian readers of FrameBuffer positions (counted from 1). A position
// outside 1 to 512 reads as byte 0.
inline std::int32_t ReadUInt16LE(const ReaderState& state, int position) {
  return state.b(position) | (state.b(position + 1) << 8);
}

inline std::int16_t ReadInt16LE(const ReaderState& state, int position) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ReadUInt16LE(state, position)));
}

inline std::int16_t ReadSignedByte(const ReaderState& state, int position) {
  const int byte = state.b(position);
  return static_cast<std::int16_t>(byte > 127 ? byte - 256 : byte);
}

// A byte array whose first element has position `lowestPosition`.
struct PositionedBytes {
  std::span<const std::uint8_t> bytes;
  int lowestPosition = 1;
  int highestPosition() const { return lowestPosition + static_cast<int>(bytes.size()) - 1; }
};

// The little-endian integer at positions start to end of `bytes`; only the
// byte at `end` carries a sign, and only when unsignedFlag is false and more
// than one byte is assembled. An end of 0 or less means the highest position.
// Returns -1 for a bad range (start > end or start < 0) and 0 when a position
// lies outside the array.
double AssembleInteger(const PositionedBytes& bytes, int start, int end, bool unsignedFlag);

// The message a caller shows when AssembleInteger reports a bad range.
inline constexpr const char* kAssembleRangeMessage =
    "Start record can not be greater then End record...!";

// Two upper-case hexadecimal digits: 0x0A gives "0A".
std::string ByteToHex(std::uint8_t byte);

}  // namespace quorvex
