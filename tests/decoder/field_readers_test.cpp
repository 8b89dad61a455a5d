#include "decoder/field_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct AssembleCase {
  const char* name;
  Bytes bytes;
  int lowestPosition;
  int start;
  int end;
  bool unsignedFlag;
  double expected;
};

TEST(AssembleInteger, assemblesLittleEndianWithTheSignInTheLastByteOnly) {
  const std::vector<AssembleCase> cases = {
      {"u16", {0x34, 0x12}, 1, 1, 2, true, 4660},
      {"s16 positive", {0x34, 0x12}, 1, 1, 2, false, 4660},
      {"s16 negative", {0x38, 0xFF}, 1, 1, 2, false, -200},
      {"u16 of a negative pattern", {0x38, 0xFF}, 1, 1, 2, true, 65336},
      {"s16 minimum", {0x00, 0x80}, 1, 1, 2, false, -32768},
      {"s16 maximum", {0xFF, 0x7F}, 1, 1, 2, false, 32767},
      {"u16 maximum", {0xFF, 0xFF}, 1, 1, 2, true, 65535},
      {"single byte is unsigned even when signed", {0xFF}, 1, 1, 1, false, 255},
      {"single byte inside a longer array", {0x11, 0xF0, 0x33}, 1, 2, 2, false, 240},
      {"three bytes", {0x01, 0x02, 0x03}, 1, 1, 3, true, 0x030201},
      {"three bytes signed", {0x00, 0x00, 0x80}, 1, 1, 3, false, -8388608},
      {"only the last byte carries a sign", {0x00, 0xFF, 0x01}, 1, 1, 3, false, 0x01FF00},
      {"four bytes all set, signed", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 1, 4, false, -1},
      {"four bytes all set, unsigned", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 1, 4, true, 4294967295.0},
      {"seven bytes", {0, 0, 0, 0, 0, 0, 0x01}, 1, 1, 7, true, 281474976710656.0},
      {"sub-range", {0x11, 0x22, 0x33, 0x44}, 1, 2, 3, true, 0x3322},
      {"end 0 means the highest position", {0x34, 0x12}, 1, 1, 0, true, 4660},
      {"negative end means the highest position", {0x38, 0xFF}, 1, 1, -5, false, -200},
      {"end 0 from the highest position itself", {0x34, 0x92}, 1, 2, 0, false, 0x92},
      {"array from position 0", {0x01, 0x02}, 0, 0, 1, true, 513},
      {"array from position 5", {0x01, 0x02}, 5, 5, 6, true, 513},
      // Bad ranges.
      {"start after end", {0x34, 0x12}, 1, 2, 1, true, -1},
      {"negative start", {0x34, 0x12}, 1, -1, 2, true, -1},
      {"negative start with end 0", {0x34, 0x12}, 0, -1, 0, false, -1},
      {"start after the highest position with end 0", {0x34, 0x12}, 1, 3, 0, true, -1},
      // Positions outside the array.
      {"end beyond the array", {0x34, 0x12}, 1, 1, 3, true, 0},
      {"start before the array", {0x34, 0x12}, 1, 0, 2, true, 0},
      {"range below an array from position 5", {0x01, 0x02}, 5, 1, 2, true, 0},
      {"range far beyond the array", {0x34, 0x12}, 1, 100, 200, false, 0},
  };
  for (const AssembleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PositionedBytes bytes{c.bytes, c.lowestPosition};
    EXPECT_EQ(AssembleInteger(bytes, c.start, c.end, c.unsignedFlag), c.expected);
  }
}

// The readers take their bytes from FrameBuffer; a position is counted from 1.
TEST(FieldReaders, readEveryBytePairLittleEndian) {
  ReaderState state;
  state.FrameBuffer.fill(0xA5);  // neighbours that must not leak into a reading
  for (int position : {1, 89, 511}) {
    for (int low = 0; low < 256; ++low) {
      for (int high = 0; high < 256; ++high) {
        state.FrameBuffer[position - 1] = static_cast<std::uint8_t>(low);
        state.FrameBuffer[position] = static_cast<std::uint8_t>(high);
        const std::int32_t u = ReadUInt16LE(state, position);
        const std::int16_t s = ReadInt16LE(state, position);
        ASSERT_EQ(u, low + 256 * high) << position << " " << low << " " << high;
        ASSERT_EQ(s, high < 128 ? low + 256 * high : low + 256 * high - 65536)
            << position << " " << low << " " << high;
      }
    }
    state.FrameBuffer[position - 1] = 0xA5;
    state.FrameBuffer[position] = 0xA5;
  }
}

TEST(FieldReaders, signedByteCoversEveryByte) {
  ReaderState state;
  for (int byte = 0; byte < 256; ++byte) {
    state.FrameBuffer[68] = static_cast<std::uint8_t>(byte);  // position 69
    EXPECT_EQ(ReadSignedByte(state, 69), byte > 127 ? byte - 256 : byte) << byte;
  }
}

TEST(FieldReaders, positionsOutsideTheBufferReadAsZero) {
  // The last frame was longer than the buffer; nothing of it lies beyond 512.
  ReaderState state;
  state.storeFrame(std::vector<std::uint8_t>(600, 0xFF));
  EXPECT_EQ(ReadUInt16LE(state, 512), 0x00FF);  // position 513 lies outside
  EXPECT_EQ(ReadInt16LE(state, 512), 0x00FF);
  EXPECT_EQ(ReadUInt16LE(state, 0), 0xFF00);  // position 0 lies outside
  EXPECT_EQ(ReadUInt16LE(state, 513), 0);
  EXPECT_EQ(ReadSignedByte(state, 0), 0);
  EXPECT_EQ(ReadSignedByte(state, 513), 0);
  EXPECT_EQ(ReadSignedByte(state, 512), -1);
  EXPECT_EQ(ReadSignedByte(state, -7), 0);
}

TEST(ByteToHex, twoUpperCaseDigitsForEveryByte) {
  EXPECT_EQ(ByteToHex(0x00), "00");
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(ByteToHex(0xC0), "C0");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  for (int byte = 0; byte < 256; ++byte) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", static_cast<unsigned>(byte));
    EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(byte)), expected);
  }
}

}  // namespace
}  // namespace quorvex
