#include "decoder/reader_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex {

void ReaderState::storeFrame(std::span<const std::uint8_t> head, std::size_t length) {
  frameSize = length;
  frameLength = length > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())
                    ? 0
                    : static_cast<std::int16_t>(length);
  // Only the positions the frame covers are overwritten; the rest keep the
  // bytes of older frames.
  const std::size_t inBuffer =
      std::min({length, head.size(), static_cast<std::size_t>(kFrameBufferSize)});
  if (inBuffer != 0) std::memcpy(FrameBuffer.data(), head.data(), inBuffer);
}

}  // namespace quorvex
