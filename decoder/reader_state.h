#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "decoder/kiss_splitter.h"
#include "decoder/reception_time.h"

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
class InPlaceFrames;

struct ReaderState {
  // The last frame's first 512 bytes; FrameBuffer position p is element p - 1.
  // Positions behind the last frame's end keep the bytes of older frames.
  FrameBytes FrameBuffer{};
  // The last frame's length, or 0 when it exceeds 32,767 bytes.
  std::int16_t frameLength = 0;
  // The reception time of the last timestamp frame, unknown when it had none.
  ReceptionTime rxTime;

  // The last frame's true length, also beyond 32,767 bytes. Nothing beyond
  // its first 512 bytes is kept.
  std::size_t frameSize = 0;

  // The byte at FrameBuffer position 1 to 512; 0 for any other position.
  // Positions of the last frame are read where the frame is read from; the
  // others, while frames are read in place, from the newest frame that
  // reached them.
  std::uint8_t b(int position) const;

  // Where the last frame's first bytes, min(frameSize, 512) of them, are
  // read from: FrameBuffer, or where the log reader found the frame while it
  // is interpreted there (InPlaceFrames).
  const std::uint8_t* frame() const { return inPlace_ != nullptr ? inPlace_ : FrameBuffer.data(); }
  std::span<const std::uint8_t> frameHead() const {
    return {frame(), std::min(frameSize, static_cast<std::size_t>(kFrameBufferSize))};
  }

  // Makes a frame of `length` bytes the last frame read; `head` holds its
  // first bytes, as many as FrameBuffer takes (more are ignored).
  void storeFrame(std::span<const std::uint8_t> head, std::size_t length);
  void storeFrame(std::span<const std::uint8_t> frame) { storeFrame(frame, frame.size()); }

 private:
  friend class InPlaceFrames;
  void setLength(std::size_t length) {
    frameSize = length;
    frameLength = length > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())
                      ? 0
                      : static_cast<std::int16_t>(length);
  }

  const std::uint8_t* inPlace_ = nullptr;
  const InPlaceFrames* inPlaceFrames_ = nullptr;  // while inPlace_ is set
};

// Lets the frames of a log be interpreted where the splitter found them,
// without a copy into FrameBuffer first. Most frames lie whole in the bytes
// fed to the splitter; copying each into FrameBuffer cost as much as a tenth
// of an export's decoding. FrameBuffer is brought to what those copies
// would have left in it by settle(): from the frames taken since the last
// settle() it needs only the last and, before it, each one longer than all
// after it, since a frame overwrites only the positions it covers; a whole
// frame with escapes is unescaped once more from its raw bytes.
//
// settle() must run while the bytes fed to the splitter are still there,
// and before `state` is used outside the frames' callback. A frame run
// across pieces is copied at once, as before.
class InPlaceFrames {
 public:
  explicit InPlaceFrames(ReaderState& state) : state_(state) {}
  InPlaceFrames(const InPlaceFrames&) = delete;
  InPlaceFrames& operator=(const InPlaceFrames&) = delete;

  // Makes `frame` the state's last frame, read where it lies.
  void take(const KissFrame& frame) {
    if (!frame.whole()) {
      settle();
      state_.storeFrame(frame.head(), frame.length());
      return;
    }
    const std::span<const std::uint8_t> head = frame.head();
    state_.setLength(frame.length());
    state_.inPlace_ = head.data();
    state_.inPlaceFrames_ = this;
    // The frames this one covers all positions of no longer show.
    const auto kept = static_cast<std::uint16_t>(
        std::min(state_.frameSize, static_cast<std::size_t>(kFrameBufferSize)));
    while (count_ > 0 && held_[count_ - 1].kept <= kept) --count_;
    held_[count_++] = {frame.raw().data(), frame.raw().size(), kept, frame.rawEscapes() != 0};
  }

  // Puts into FrameBuffer what copying every frame taken would have left.
  void settle();

  // What FrameBuffer would hold at `at` (0 to 511) had every frame taken
  // been copied into it.
  std::uint8_t byteAt(std::size_t at) const;

 private:
  struct Held {
    const std::uint8_t* raw;
    std::size_t rawSize;
    std::uint16_t kept;  // FrameBuffer positions the frame covers
    bool escaped;
  };

  ReaderState& state_;
  // Kept lengths fall from the first to the last, so no more than
  // kFrameBufferSize are held.
  std::array<Held, kFrameBufferSize> held_;
  std::size_t count_ = 0;
};

}  // namespace quorvex
