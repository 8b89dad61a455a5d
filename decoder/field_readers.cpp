/*
 * Reads little-endian integers as doubles from byte arrays numbered from any position, and formats
 * a byte as hex.
 */
#include "decoder/field_readers.h"

namespace quorvex {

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
    // For bytes 0x34, 0xFF at positions 1 to 2, signed: 52 + (255 − 256) × 256 = −204.
    if (i == end && byte > 127 && !unsignedFlag)
      result += (byte - 256) * factor;
    else
      result += byte * factor;
  }
  return result;
}

std::string ByteToHex(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The high nibble gives the first digit, the low nibble the second.
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace quorvex
