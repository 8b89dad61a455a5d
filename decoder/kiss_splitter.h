#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quorvex {

inline constexpr std::uint8_t kFend = 0xC0;   // frame end
inline constexpr std::uint8_t kFesc = 0xDB;   // frame escape
inline constexpr std::uint8_t kTfend = 0xDC;  // transposed frame end
inline constexpr std::uint8_t kTfesc = 0xDD;  // transposed frame escape

// Undoes the KISS escapes of one frame's raw bytes, appending to `out`:
// FESC TFEND gives C0, FESC TFESC gives DB, and a FESC followed by anything
// else (or by nothing) stays a data byte DB while the byte after it is read
// as usual.
void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out);

// Splits a byte stream into KISS frames, fed in chunks of any size.
//
// Every FEND ends the frame in hand, so a FEND shared by two frames separates
// them. Bytes ahead of the first FEND of a stream are stray and dropped, two
// FENDs in a row deliver nothing, and finish() delivers a frame that the end
// of the stream cut off before its closing FEND. Frames reach `onFrame`
// unescaped, as a span that is valid only during the call.
class KissSplitter {
 public:
  template <typename OnFrame>
  void feed(std::span<const std::uint8_t> chunk, OnFrame&& onFrame) {
    const std::uint8_t* p = chunk.data();
    const std::uint8_t* const end = p + chunk.size();
    if (!inStream_) {
      p = find(p, end, kFend);
      if (p == nullptr) return;
      inStream_ = true;
      ++p;
    }
    while (p < end) {
      const std::uint8_t* fend = find(p, end, kFend);
      if (fend == nullptr) {
        pending_.insert(pending_.end(), p, end);
        return;
      }
      if (pending_.empty()) {
        deliver({p, fend}, onFrame);
      } else {
        pending_.insert(pending_.end(), p, fend);
        deliver(pending_, onFrame);
        pending_.clear();
      }
      p = fend + 1;
    }
  }

  // Ends the stream: delivers a frame left open, then readies the splitter
  // for a new stream.
  template <typename OnFrame>
  void finish(OnFrame&& onFrame) {
    if (!pending_.empty()) deliver(pending_, onFrame);
    reset();
  }

  // Drops a frame in hand and readies the splitter for a new stream.
  void reset() {
    pending_.clear();
    inStream_ = false;
  }

 private:
  static const std::uint8_t* find(const std::uint8_t* p, const std::uint8_t* end,
                                  std::uint8_t byte) {
    if (p == end) return nullptr;  // an empty chunk may have no data pointer
    return static_cast<const std::uint8_t*>(
        std::memchr(p, byte, static_cast<std::size_t>(end - p)));
  }

  template <typename OnFrame>
  void deliver(std::span<const std::uint8_t> raw, OnFrame& onFrame) {
    if (raw.empty()) return;
    if (find(raw.data(), raw.data() + raw.size(), kFesc) == nullptr) {
      onFrame(raw);
      return;
    }
    unescaped_.clear();
    UnescapeKiss(raw, unescaped_);
    onFrame(std::span<const std::uint8_t>(unescaped_));
  }

  bool inStream_ = false;
  std::vector<std::uint8_t> pending_;    // raw bytes of a frame that spans chunks
  std::vector<std::uint8_t> unescaped_;  // the frame handed out, when it had escapes
};

}  // namespace quorvex
