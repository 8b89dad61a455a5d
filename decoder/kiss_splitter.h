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

namespace detail {
// How many bytes one listing of frame ends covers at most.
inline constexpr std::size_t kListedBytes = 4096;
// Room a listing needs: one place per byte, and a few more that the
// vectorised listings write beyond the last place they count.
inline constexpr std::size_t kListRoom = kListedBytes + 8;
using FrameEndLister = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint16_t*,
                                       std::uint16_t*, std::size_t&);
// Starts as a routine that picks the listing for this processor on first
// use and puts it here.
extern std::atomic<FrameEndLister> frameEndLister;
// Every listing this processor can run, the plain one included, by name; for
// the tests, which hold each to the same results.
struct NamedLister {
  const char* name;
  FrameEndLister list;
};
std::vector<NamedLister> FrameEndListers();
}  // namespace detail

// Lists the places of the FEND bytes among the first `size` bytes of `p` (at
// most detail::kListedBytes) in ascending order, as offsets from `p` into
// `ends`, and for each how many FESC bytes lie before it among those bytes
// into `escapesBefore` (both with room for detail::kListRoom); puts the
// number of FESCs among all `size` bytes into `escapes` and returns how many
// FENDs there are. One pass over the bytes gives both what finds each
// frame's end and the count of its escapes, and the walk over the list meets
// frame ends only, however many escapes the frames hold. Vectorised with
// AVX2 where the processor has it (AVX-512 measured no faster), else SSE2; a
// plain loop elsewhere.
inline std::size_t ListFrameEnds(const std::uint8_t* p, std::size_t size, std::uint16_t* ends,
                                 std::uint16_t* escapesBefore, std::size_t& escapes) {
  return detail::frameEndLister.load(std::memory_order_relaxed)(p, size, ends, escapesBefore,
                                                                escapes);
}

// Undoes the KISS escapes of one frame's raw bytes, appending to `out`:
// FESC TFEND gives C0, FESC TFESC gives DB, and a FESC followed by anything
// else (or by nothing) stays a data byte DB while the byte after it is read
// as usual.
void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out);

// Unescapes the raw bytes of a whole frame, `size` of them at `raw`, by the
// rules of UnescapeKiss, a FESC as the last byte included: writes the
// frame's first bytes, at most `keep`, at `out` and returns the frame's
// whole length. Runs of 16 bytes without a FESC are copied as they are
// found, with SSE2 where the processor has it. `out` has room for
// min(size, keep) + kUnescapeSlack bytes: the copies may write up to that
// far beyond the frame's kept bytes.
inline constexpr std::size_t kUnescapeSlack = 16;  // bytes
std::size_t UnescapeWholeFrame(const std::uint8_t* raw, std::size_t size, std::uint8_t* out,
                               std::size_t keep);

// Unescapes a frame handed over in pieces, keeping only its first `keep`
// bytes and counting the rest, so that a frame of any length takes no more
// memory than that.
class FrameAssembler {
 public:
  explicit FrameAssembler(std::size_t keep) : keep_(keep) {}

  // Takes a whole frame's raw bytes at once, in place of clear(), add() and
  // end(), by UnescapeWholeFrame.
  void unescapeWhole(const std::uint8_t* p, const std::uint8_t* end);
  // Adds the next raw bytes of the frame.
  void add(const std::uint8_t* p, const std::uint8_t* end);
  // Ends the frame: a FESC left as its last raw byte becomes a data byte.
  void end();
  void clear() {
    kept_ = 0;
    length_ = 0;
    escape_ = false;
  }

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

// A frame as the splitter found it, for a callback that can do with less
// than the unescaped frame: where the frame lies whole in the chunk fed, its
// raw bytes are at hand as they are, and unescaping happens only when head()
// or length() is asked for.
class KissFrame {
 public:
  // The frame's raw bytes, escapes included, when it lies whole in the chunk
  // fed; empty when it ran across chunks.
  std::span<const std::uint8_t> raw() const { return raw_; }
  // How many FESC bytes raw() holds; 0 means raw() is the frame itself.
  std::size_t rawEscapes() const { return rawEscapes_; }
  bool whole() const { return whole_; }

  // The frame's first bytes, at most the splitter's kept size, unescaped.
  std::span<const std::uint8_t> head() const {
    if (rawEscapes_ == 0 && whole_) return raw_.first(std::min(raw_.size(), keep_));
    unescape();
    return assembler_->head();
  }
  // The frame's whole length, unescaped.
  std::size_t length() const {
    if (rawEscapes_ == 0 && whole_) return raw_.size();
    unescape();
    return assembler_->length();
  }

 private:
  friend class KissSplitter;
  KissFrame(std::span<const std::uint8_t> raw, std::size_t rawEscapes, bool whole,
            FrameAssembler* assembler, std::size_t keep)
      : raw_(raw), rawEscapes_(rawEscapes), whole_(whole), keep_(keep), assembler_(assembler),
        unescaped_(!whole) {}

  void unescape() const {
    if (unescaped_) return;
    assembler_->unescapeWhole(raw_.data(), raw_.data() + raw_.size());
    unescaped_ = true;
  }

  std::span<const std::uint8_t> raw_;
  std::size_t rawEscapes_;
  bool whole_;
  std::size_t keep_;
  FrameAssembler* assembler_;
  mutable bool unescaped_;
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
// whole length. A callback that takes only the span receives the head; one
// that takes a KissFrame receives that, and unescapes only what it asks for.
// The span or the frame is valid only during the call. Memory stays bounded
// by the kept size and the chunk in hand, however long a frame runs.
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
    // The chunk is listed a piece at a time; every FEND listed ends the frame
    // that began at `start`, and the FESCs on the way are counted from the
    // listing's counts.
    std::uint16_t ends[detail::kListRoom];
    std::uint16_t escapesBefore[detail::kListRoom];
    const std::uint8_t* start = p;
    std::size_t escapes = 0;
    while (p < end) {
      const auto size = std::min<std::size_t>(static_cast<std::size_t>(end - p),
                                              detail::kListedBytes);
      std::size_t listedEscapes = 0;
      const std::size_t count = ListFrameEnds(p, size, ends, escapesBefore, listedEscapes);
      std::size_t counted = 0;  // the listing's FESCs already given to a frame
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* const fend = p + ends[i];
        escapes += escapesBefore[i] - counted;
        counted = escapesBefore[i];
        if (!carrying_) {
          deliver(start, fend, escapes, onFrame);
        } else {
          frame_.add(start, fend);
          deliverCarried(onFrame);
        }
        start = fend + 1;
        escapes = 0;
      }
      escapes += listedEscapes - counted;
      p += size;
    }
    if (start < end) {
      frame_.add(start, end);
      carrying_ = true;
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

  // Hands `frame` on in the form the callback takes.
  template <typename OnFrame>
  static void call(OnFrame& onFrame, const KissFrame& frame) {
    if constexpr (std::is_invocable_v<OnFrame&, const KissFrame&>)
      onFrame(frame);
    else if constexpr (std::is_invocable_v<OnFrame&, std::span<const std::uint8_t>, std::size_t>)
      onFrame(frame.head(), frame.length());
    else
      onFrame(frame.head());
  }

  // A frame that lies whole in the chunk: without escapes it is handed on in
  // place, which is the common case.
  template <typename OnFrame>
  void deliver(const std::uint8_t* begin, const std::uint8_t* end, std::size_t escapes,
               OnFrame& onFrame) {
    if (begin == end) return;
    call(onFrame, KissFrame({begin, static_cast<std::size_t>(end - begin)}, escapes, true,
                            &frame_, keep_));
    // A frame with escapes may have been unescaped into the assembler; it is
    // emptied after every frame, which costs less than a branch on escapes
    // that fall at random.
    frame_.clear();
  }

  template <typename OnFrame>
  void deliverCarried(OnFrame& onFrame) {
    frame_.end();
    if (!frame_.empty()) call(onFrame, KissFrame({}, 0, false, &frame_, keep_));
    frame_.clear();
    carrying_ = false;
  }

  std::size_t keep_;
  bool inStream_ = false;
  bool carrying_ = false;  // a frame runs on from an earlier chunk
  FrameAssembler frame_;
};

}  // namespace quorvex
