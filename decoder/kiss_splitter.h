#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace quorvex {

inline constexpr std::uint8_t kFend = 0xC0;   // frame end
inline constexpr std::uint8_t kFesc = 0xDB;   // frame escape
inline constexpr std::uint8_t kTfend = 0xDC;  // transposed frame end
inline constexpr std::uint8_t kTfesc = 0xDD;  // transposed frame escape

// How many leading bytes of a frame the splitter hands on; the decoder reads
// no further than this into a frame.
inline constexpr std::size_t kKeptFrameBytes = 512;

// The first FEND or FESC in [p, end), or nullptr when there is none: one
// pass over the bytes that both frame ends and escapes need. Vectorised with
// AVX2 where the processor has it, else SSE2; a plain loop elsewhere.
namespace detail {
using FrameByteFinder = const std::uint8_t* (*)(const std::uint8_t*, const std::uint8_t*);
// Starts as a routine that picks the scan for this processor on first use
// and puts it here.
extern std::atomic<FrameByteFinder> frameByteFinder;
}  // namespace detail

inline const std::uint8_t* FindFendOrFesc(const std::uint8_t* p, const std::uint8_t* end) {
  return detail::frameByteFinder.load(std::memory_order_relaxed)(p, end);
}

// Undoes the KISS escapes of one frame's raw bytes, appending to `out`:
// FESC TFEND gives C0, FESC TFESC gives DB, and a FESC followed by anything
// else (or by nothing) stays a data byte DB while the byte after it is read
// as usual.
void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out);

// Unescapes a frame handed over in pieces, keeping only its first `keep`
// bytes and counting the rest, so that a frame of any length takes no more
// memory than that.
class FrameAssembler {
 public:
  explicit FrameAssembler(std::size_t keep) : keep_(keep) {}

  // Adds the next raw bytes of the frame.
  void add(const std::uint8_t* p, const std::uint8_t* end);
  // Ends the frame: a FESC left as its last raw byte becomes a data byte.
  void end();
  void clear();

  std::span<const std::uint8_t> head() const { return {head_.data(), kept_}; }
  // The frame's whole length after unescaping, kept bytes or not.
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0 && !escape_; }

 private:
  std::size_t keep_;
  std::vector<std::uint8_t> head_;  // its first kept_ bytes are the frame's
  std::size_t kept_ = 0;
  std::size_t length_ = 0;
  bool escape_ = false;  // the last raw byte added was a FESC
};

// Splits a byte stream into KISS frames, fed in chunks of any size.
//
// Every FEND ends the frame in hand, so a FEND shared by two frames separates
// them. Bytes ahead of the first FEND of a stream are stray and dropped, two
// FENDs in a row deliver nothing, and finish() delivers a frame that the end
// of the stream cut off before its closing FEND.
//
// Frames reach `onFrame(head, length)` unescaped: `head` holds the frame's
// first bytes, at most the splitter's kept size, and `length` is the frame's
// whole length. A callback that takes only the span receives the head. The
// span is valid only during the call. Memory stays bounded by the kept size
// and the chunk in hand, however long a frame runs.
class KissSplitter {
 public:
  explicit KissSplitter(std::size_t keep = kKeptFrameBytes) : keep_(keep), frame_(keep) {}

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
      // One scan finds the frame's end, or the first escape on the way to it.
      const std::uint8_t* fend = FindFendOrFesc(p, end);
      bool escaped = false;
      if (fend != nullptr && *fend == kFesc) {
        escaped = true;
        fend = find(fend, end, kFend);
      }
      if (fend == nullptr) {
        frame_.add(p, end);
        carrying_ = true;
        return;
      }
      if (!carrying_) {
        deliver(p, fend, escaped, onFrame);
      } else {
        frame_.add(p, fend);
        deliverCarried(onFrame);
      }
      p = fend + 1;
    }
  }

  // Ends the stream: delivers a frame left open, then readies the splitter
  // for a new stream.
  template <typename OnFrame>
  void finish(OnFrame&& onFrame) {
    if (carrying_) deliverCarried(onFrame);
    reset();
  }

  // Drops a frame in hand and readies the splitter for a new stream.
  void reset() {
    frame_.clear();
    carrying_ = false;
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
  static void call(OnFrame& onFrame, std::span<const std::uint8_t> head, std::size_t length) {
    if constexpr (std::is_invocable_v<OnFrame&, std::span<const std::uint8_t>, std::size_t>)
      onFrame(head, length);
    else
      onFrame(head);
  }

  // A frame that lies whole in the chunk: without escapes it is handed on in
  // place, which is the common case.
  template <typename OnFrame>
  void deliver(const std::uint8_t* begin, const std::uint8_t* end, bool escaped,
               OnFrame& onFrame) {
    if (begin == end) return;
    const auto size = static_cast<std::size_t>(end - begin);
    if (!escaped) {
      call(onFrame, {begin, std::min(size, keep_)}, size);
      return;
    }
    frame_.clear();
    frame_.add(begin, end);
    frame_.end();
    call(onFrame, frame_.head(), frame_.length());
    frame_.clear();
  }

  template <typename OnFrame>
  void deliverCarried(OnFrame& onFrame) {
    frame_.end();
    if (!frame_.empty()) call(onFrame, frame_.head(), frame_.length());
    frame_.clear();
    carrying_ = false;
  }

  std::size_t keep_;
  bool inStream_ = false;
  bool carrying_ = false;  // a frame runs on from an earlier chunk
  FrameAssembler frame_;
};

}  // namespace quorvex
