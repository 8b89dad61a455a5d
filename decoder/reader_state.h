#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoder/kiss_splitter.h"

namespace quorvex {

inline constexpr int kFrameBufferSize = 512;  // bytes
static_assert(kFrameBufferSize == kKeptFrameBytes);

using FrameBytes = std::array<std::uint8_t, kFrameBufferSize>;

// Copies `size` bytes in fixed blocks, the last one overlapping the one
// before it. For frames and texts of tens of bytes a copy of variable length
// costs more in its start-up than in moving the bytes.
void CopyFrameBytes(void* to, const void* from, std::size_t size);

// What the log reader and the frame interpreter carry from frame to frame and
// from file to file: the last frame read and the current reception time.
// None of it is reset between files or loads.
struct ReaderState {
  // The last frame's first 512 bytes; FrameBuffer position p is element p - 1.
  // Positions behind the last frame's end keep the bytes of older frames.
  FrameBytes FrameBuffer{};
  // The last frame's length, or 0 when it exceeds 32,767 bytes.
  std::int16_t frameLength = 0;
  // The reception time of the last timestamp frame, "" when it had none.
  std::string rxTimeText;

  // The last frame's true length, also beyond 32,767 bytes. Nothing beyond
  // its first 512 bytes is kept.
  std::size_t frameSize = 0;

  // The byte at FrameBuffer position 1 to 512; 0 for any other position.
  std::uint8_t b(int position) const {
    return position >= 1 && position <= kFrameBufferSize ? FrameBuffer[position - 1] : 0;
  }

  // Makes a frame of `length` bytes the last frame read; `head` holds its
  // first bytes, as many as FrameBuffer takes (more are ignored).
  void storeFrame(std::span<const std::uint8_t> head, std::size_t length);
  void storeFrame(std::span<const std::uint8_t> frame) { storeFrame(frame, frame.size()); }
};

}  // namespace quorvex
