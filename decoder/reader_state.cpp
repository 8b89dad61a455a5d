#include "decoder/reader_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex {

std::string ReaderState::frameHex() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.resize(frameSize * 2);
  char* out = hex.data();
  auto put = [&out](std::uint8_t byte) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  };
  const std::size_t inBuffer = std::min<std::size_t>(frameSize, kFrameBufferSize);
  for (std::size_t i = 0; i < inBuffer; ++i) put(FrameBuffer[i]);
  for (std::uint8_t byte : frameOverflow) put(byte);
  return hex;
}

void ReaderState::StoreFrame(std::span<const std::uint8_t> frame) {
  frameSize = frame.size();
  frameLength = frame.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())
                    ? 0
                    : static_cast<std::int16_t>(frame.size());
  // Only the positions the frame covers are overwritten; the rest keep the
  // bytes of older frames.
  const std::size_t inBuffer = std::min<std::size_t>(frame.size(), kFrameBufferSize);
  if (inBuffer != 0) std::memcpy(FrameBuffer.data(), frame.data(), inBuffer);
  if (frame.size() > kFrameBufferSize)
    frameOverflow.assign(frame.begin() + kFrameBufferSize, frame.end());
  else
    frameOverflow.clear();
}

}  // namespace quorvex
