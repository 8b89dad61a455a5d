#include "decoder/reader_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex {

void CopyFrameBytes(void* toBytes, const void* fromBytes, std::size_t size) {
  auto* const to = static_cast<std::uint8_t*>(toBytes);
  const auto* const from = static_cast<const std::uint8_t*>(fromBytes);
  if (size >= 32) {
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) std::memcpy(to + at, from + at, 32);
    if (at < size) std::memcpy(to + size - 32, from + size - 32, 32);
  } else if (size >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else {
    for (std::size_t at = 0; at < size; ++at) to[at] = from[at];
  }
}

void ReaderState::storeFrame(std::span<const std::uint8_t> head, std::size_t length) {
  setLength(length);
  inPlace_ = nullptr;
  // Only the positions the frame covers are overwritten; the rest keep the
  // bytes of older frames.
  const std::size_t inBuffer =
      std::min({length, head.size(), static_cast<std::size_t>(kFrameBufferSize)});
  CopyFrameBytes(FrameBuffer.data(), head.data(), inBuffer);
}

void InPlaceFrames::settle() {
  ReaderState& state = state_;
  for (std::size_t i = 0; i < count_; ++i) {
    const Held& held = held_[i];
    if (!held.escaped) {
      CopyFrameBytes(state.FrameBuffer.data(), held.raw, held.kept);
      continue;
    }
    std::uint8_t unescaped[kFrameBufferSize + kUnescapeSlack];
    UnescapeWholeFrame(held.raw, held.rawSize, unescaped, kFrameBufferSize);
    CopyFrameBytes(state.FrameBuffer.data(), unescaped, held.kept);
  }
  count_ = 0;
  state.inPlace_ = nullptr;
}

}  // namespace quorvex
