#include "decoder/field_readers.h"

namespace quorvex {

std::int32_t ReadUInt16LE(const ReaderState& state, int position) {
  return state.b(position) | (state.b(position + 1) << 8);
}

std::int16_t ReadInt16LE(const ReaderState& state, int position) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ReadUInt16LE(state, position)));
}

std::int16_t ReadSignedByte(const ReaderState& state, int position) {
  const int byte = state.b(position);
  return static_cast<std::int16_t>(byte > 127 ? byte - 256 : byte);
}

double AssembleInteger(const PositionedBytes& bytes, int start, int end, bool unsignedFlag) {
  if (end <= 0) end = bytes.highestPosition();
  if (start > end || start < 0) return -1.0;
  if (start < bytes.lowestPosition || end > bytes.highestPosition()) return 0.0;

  auto at = [&](int position) { return bytes.bytes[position - bytes.lowestPosition]; };
  double result = at(start);
  double factor = 1.0;
  for (int i = start + 1; i <= end; ++i) {
    factor *= 256.0;
    const int byte = at(i);
    if (i == end && byte > 127 && !unsignedFlag)
      result += (byte - 256) * factor;
    else
      result += byte * factor;
  }
  return result;
}

std::string ByteToHex(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace quorvex
