/*
 * Keeps the current frame's bytes in ReaderState's FrameBuffer and reads them back by 1-based
 * position. storeFrame copies a frame's head into FrameBuffer. While frames are held in place, b()
 * asks InPlaceFrames for them, and it looks from the newest held frame back to the oldest,
 * unescaping an escaped one only when asked. settle() writes the held frames into FrameBuffer
 * oldest first, so newer bytes win, then detaches the view from the state.
 */
#include "decoder/reader_state.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvex {

void CopyFrameBytes(void* toBytes, const void* fromBytes, std::size_t size) {
  auto* const to = static_cast<std::uint8_t*>(toBytes);
  const auto* const from = static_cast<const std::uint8_t*>(fromBytes);
  // Copies in fixed-size chunks whose last copy may overlap: for 40 bytes, one 32-byte copy at 0
  // and one at 8, the overlap rewriting bytes 8 to 31 with the same values.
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
    // Under 8 bytes, a plain byte loop is used.
    for (std::size_t at = 0; at < size; ++at) to[at] = from[at];
  }
}

void ReaderState::storeFrame(std::span<const std::uint8_t> head, std::size_t length) {
  setLength(length);
  inPlace_ = nullptr;
  inPlaceFrames_ = nullptr;
  // Only the positions the frame covers are overwritten; the rest keep the
  // bytes of older frames.
  const std::size_t inBuffer =
      std::min({length, head.size(), static_cast<std::size_t>(kFrameBufferSize)});
  CopyFrameBytes(FrameBuffer.data(), head.data(), inBuffer);
}

std::uint8_t ReaderState::b(int position) const {
  // Positions outside 1 to kFrameBufferSize read as 0.
  if (position < 1 || position > kFrameBufferSize) return 0;
  const auto at = static_cast<std::size_t>(position - 1);
  // Bytes inside the current frame's head come from the frame itself before any buffer.
  if (at < frameHead().size()) return frame()[at];
  return inPlace_ != nullptr ? inPlaceFrames_->byteAt(at) : FrameBuffer[at];
}

std::uint8_t InPlaceFrames::byteAt(std::size_t at) const {
  // Walks from the newest held frame down, so the last frame long enough to reach `at` wins, as it
  // would after settle().
  for (std::size_t i = count_; i-- > 0;) {
    const Held& held = held_[i];
    if (at >= held.kept) continue;
    if (!held.escaped) return held.raw[at];
    std::uint8_t unescaped[kFrameBufferSize + kUnescapeSlack];
    UnescapeWholeFrame(held.raw, held.rawSize, unescaped, kFrameBufferSize);
    return unescaped[at];
  }
  // No held frame reaches this far, so the byte comes from older frames in FrameBuffer.
  return state_.FrameBuffer[at];
}

void InPlaceFrames::settle() {
  ReaderState& state = state_;
  // Oldest first, so each later frame overwrites the positions it covers.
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
  state.inPlaceFrames_ = nullptr;
}

}  // namespace quorvex
