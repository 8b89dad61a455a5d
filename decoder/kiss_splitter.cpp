#include "decoder/kiss_splitter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUORVEX_X86_SIMD 1
#endif

namespace quorvex {
namespace {

// The FEND places and escape counts of bytes `from` to `size` of `p`, one
// byte at a time, after `count` places and `escapes` FESCs listed before.
std::size_t ListFrameEndsTail(const std::uint8_t* p, std::size_t size, std::uint16_t* ends,
                              std::uint16_t* escapesBefore, std::size_t& escapes,
                              std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < size; ++i) {
    if (p[i] == kFend) {
      ends[count] = static_cast<std::uint16_t>(i);
      escapesBefore[count++] = static_cast<std::uint16_t>(escapes);
    } else if (p[i] == kFesc) {
      ++escapes;
    }
  }
  return count;
}

std::size_t ListFrameEndsPlain(const std::uint8_t* p, std::size_t size, std::uint16_t* ends,
                               std::uint16_t* escapesBefore, std::size_t& escapes) {
  escapes = 0;
  return ListFrameEndsTail(p, size, ends, escapesBefore, escapes, 0, 0);
}

#ifdef QUORVEX_X86_SIMD
// How far ahead of the listing the log is asked into the cache. A mapped log
// lies in 4 KiB pages that the processor's own prefetching does not cross,
// and without this the listing waits on memory: 1 GB was listed in 0.2 to
// 0.3 s on a Xeon, and in 0.1 to 0.15 s with it. A prefetch never faults,
// beyond the mapping's end included.
constexpr std::size_t kPrefetchAhead = 2048;

inline void PrefetchAhead(const std::uint8_t* p, std::size_t i) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + i +
                                             kPrefetchAhead),
               _MM_HINT_T0);
}

std::size_t ListFrameEndsSse2(const std::uint8_t* p, std::size_t size, std::uint16_t* ends,
                              std::uint16_t* escapesBefore, std::size_t& escapes) {
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  std::size_t count = 0;
  std::size_t listed = 0;  // FESCs before the block
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if (i % 64 == 0) PrefetchAhead(p, i);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto fends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fend)));
    const auto fescs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fesc)));
    while (fends != 0) {
      // The FESCs below the lowest FEND bit: its mask and all bits under it.
      const unsigned below = fends ^ (fends - 1);
      ends[count] = static_cast<std::uint16_t>(i + static_cast<std::size_t>(__builtin_ctz(fends)));
      escapesBefore[count++] =
          static_cast<std::uint16_t>(listed + static_cast<std::size_t>(__builtin_popcount(fescs & below)));
      fends &= fends - 1;
    }
    listed += static_cast<std::size_t>(__builtin_popcount(fescs));
  }
  escapes = listed;
  return ListFrameEndsTail(p, size, ends, escapesBefore, escapes, i, count);
}

__attribute__((target("avx2,bmi,popcnt"))) inline std::uint64_t Mask64(__m256i low, __m256i high,
                                                                       __m256i byte) {
  const auto lowMask =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte)));
  const auto highMask =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte)));
  return lowMask | std::uint64_t{highMask} << 32;
}

__attribute__((target("avx2,bmi,popcnt"))) std::size_t ListFrameEndsAvx2(
    const std::uint8_t* p, std::size_t size, std::uint16_t* ends, std::uint16_t* escapesBefore,
    std::size_t& escapes) {
  const __m256i fend = _mm256_set1_epi8(static_cast<char>(kFend));
  const __m256i fesc = _mm256_set1_epi8(static_cast<char>(kFesc));
  std::size_t count = 0;
  std::uint64_t listed = 0;  // FESCs before the block
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    PrefetchAhead(p, i);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    std::uint64_t fends = Mask64(low, high, fend);
    const std::uint64_t fescs = Mask64(low, high, fesc);
    // The places of the block's FENDs without a branch for each: two are
    // always written, and only those of set bits counted. A block of 64
    // bytes of a log rarely holds more than two FENDs (the shortest frame
    // of a log, its timestamp frame, is about 50 bytes). Beside each place,
    // the FESCs before it: those of earlier blocks and those under its bit
    // (_blsmsk: the lowest set bit and all bits below it).
    std::uint16_t* const out = ends + count;
    std::uint16_t* const outEscapes = escapesBefore + count;
    const auto found = static_cast<std::size_t>(_mm_popcnt_u64(fends));
    for (std::size_t k = 0; k < 2; ++k) {
      out[k] = static_cast<std::uint16_t>(i + _tzcnt_u64(fends));
      outEscapes[k] = static_cast<std::uint16_t>(listed + _mm_popcnt_u64(fescs & _blsmsk_u64(fends)));
      fends = _blsr_u64(fends);
    }
    for (std::size_t k = 2; k < found; ++k) {
      out[k] = static_cast<std::uint16_t>(i + _tzcnt_u64(fends));
      outEscapes[k] = static_cast<std::uint16_t>(listed + _mm_popcnt_u64(fescs & _blsmsk_u64(fends)));
      fends = _blsr_u64(fends);
    }
    count += found;
    listed += static_cast<std::uint64_t>(_mm_popcnt_u64(fescs));
  }
  escapes = static_cast<std::size_t>(listed);
  return ListFrameEndsTail(p, size, ends, escapesBefore, escapes, i, count);
}

std::size_t ChooseLister(const std::uint8_t* p, std::size_t size, std::uint16_t* ends,
                         std::uint16_t* escapesBefore, std::size_t& escapes) {
  // The last is the widest this processor runs.
  const detail::FrameEndLister chosen = detail::FrameEndListers().back().list;
  detail::frameEndLister.store(chosen, std::memory_order_relaxed);
  return chosen(p, size, ends, escapesBefore, escapes);
}
#endif

}  // namespace

#ifdef QUORVEX_X86_SIMD
std::atomic<detail::FrameEndLister> detail::frameEndLister{&ChooseLister};
#else
std::atomic<detail::FrameEndLister> detail::frameEndLister{&ListFrameEndsPlain};
#endif

std::vector<detail::NamedLister> detail::FrameEndListers() {
  std::vector<NamedLister> listers = {{"plain", &ListFrameEndsPlain}};
#ifdef QUORVEX_X86_SIMD
  __builtin_cpu_init();
  listers.push_back({"SSE2", &ListFrameEndsSse2});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt"))
    listers.push_back({"AVX2", &ListFrameEndsAvx2});
#endif
  return listers;
}

#ifdef QUORVEX_X86_SIMD
namespace {

// UnescapeWholeFrame of a frame whose every byte is kept (size <= keep):
// no block needs a test for room, and the work is done on pointers.
std::size_t UnescapeKeptFrame(const std::uint8_t* raw, std::size_t size, std::uint8_t* out) {
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  const std::uint8_t* in = raw;
  const std::uint8_t* const inEnd = raw + size;
  std::uint8_t* to = out;
  for (;;) {
    // Up to the next FESC, or to the frame's end.
    unsigned mask = 0;
    while (inEnd - in >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fesc)));
      if (mask != 0) break;
      in += 16;
      to += 16;
    }
    if (mask == 0) {
      const auto left = static_cast<std::size_t>(inEnd - in);
      if (left == 0) return static_cast<std::size_t>(to - out);
      // The left bytes taken from behind a block of the frame's last 16,
      // or of a frame shorter than that; the rest of the block zeros.
      alignas(16) std::uint8_t tail[32] = {};
      if (size >= 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(tail),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(inEnd - 16)));
      else
        std::memcpy(tail + 16 - left, in, left);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 16 - left));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fesc)));
      if (mask == 0) return static_cast<std::size_t>(to - out) + left;
    }
    const auto run = static_cast<std::size_t>(__builtin_ctz(mask));
    in += run + 1;
    to += run;
    // The FESC: a known pair gives one byte; anything else, or nothing,
    // leaves it a data byte and the next byte to be read as usual.
    std::uint8_t byte = kFesc;
    if (in < inEnd && (*in == kTfend || *in == kTfesc)) {
      byte = *in == kTfend ? kFend : kFesc;
      ++in;
    }
    *to++ = byte;
  }
}

}  // namespace
#endif

std::size_t UnescapeWholeFrame(const std::uint8_t* raw, std::size_t size, std::uint8_t* out,
                               std::size_t keep) {
#ifdef QUORVEX_X86_SIMD
  if (size <= keep) return UnescapeKeptFrame(raw, size, out);
#endif
  std::size_t from = 0;  // raw bytes read
  std::size_t to = 0;    // frame bytes produced, kept or not
  for (;;) {
    // Blocks of 16 raw bytes are stored as they are while room is left; a
    // block holding a FESC is good up to its first FESC, and the bytes
    // stored behind that are overwritten by what follows.
    std::size_t run = 0;  // raw bytes before the next FESC, counted here
    bool escapeFound = false;
#ifdef QUORVEX_X86_SIMD
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    while (from + run + 16 <= size) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + from + run));
      if (to + run < keep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to + run), bytes);
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fesc)));
      if (mask != 0) {
        run += static_cast<std::size_t>(__builtin_ctz(mask));
        escapeFound = true;
        break;
      }
      run += 16;
    }
    // Fewer than 16 bytes left: they are put into a block of their own, the
    // rest of it zeros, which no FESC can hide in. Where the frame has 16
    // bytes, its last 16 are loaded and the left ones taken from behind
    // them, without a copy of variable length.
    if (!escapeFound && from + run < size) {
      const std::size_t left = size - (from + run);
      alignas(16) std::uint8_t tail[32] = {};
      if (size >= 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(tail),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + size - 16)));
      else
        std::memcpy(tail + 16 - left, raw + from + run, left);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 16 - left));
      if (to + run < keep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to + run), bytes);
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fesc)));
      if (mask != 0) {
        run += static_cast<std::size_t>(__builtin_ctz(mask));
        escapeFound = true;
      } else {
        run += left;
      }
    }
#endif
    // Without SSE2, the bytes one at a time.
    if (!escapeFound) {
      for (; from + run < size; ++run) {
        const std::uint8_t byte = raw[from + run];
        if (byte == kFesc) {
          escapeFound = true;
          break;
        }
        if (to + run < keep) out[to + run] = byte;
      }
    }
    from += run;
    to += run;
    if (!escapeFound) return to;
    // The FESC at `from`: a known pair gives one byte; anything else, or
    // nothing, leaves it a data byte and the next byte to be read as usual.
    std::uint8_t byte = kFesc;
    ++from;
    if (from < size && (raw[from] == kTfend || raw[from] == kTfesc)) {
      byte = raw[from] == kTfend ? kFend : kFesc;
      ++from;
    }
    if (to < keep) out[to] = byte;
    ++to;
  }
}

void FrameAssembler::unescapeWhole(const std::uint8_t* p, const std::uint8_t* end) {
  const auto size = static_cast<std::size_t>(end - p);
  const std::size_t room = std::min(size, keep_) + kUnescapeSlack;
  if (head_.size() < room) head_.resize(room);
  length_ = UnescapeWholeFrame(p, size, head_.data(), keep_);
  kept_ = std::min(length_, keep_);
  escape_ = false;
}

void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
  FrameAssembler frame(raw.size());
  frame.add(raw.data(), raw.data() + raw.size());
  frame.end();
  out.insert(out.end(), frame.head().begin(), frame.head().end());
}

void FrameAssembler::add(const std::uint8_t* p, const std::uint8_t* end) {
  // Unescaping never lengthens a frame, so room for the raw bytes is enough,
  // counting a FESC carried over from the previous piece. The buffer only
  // grows, and only until it holds `keep` bytes. The work is done on locals:
  // a store through a byte pointer could alias any member.
  const std::size_t raw = static_cast<std::size_t>(end - p) + (escape_ ? 1 : 0);
  const std::size_t want = kept_ + std::min(keep_ - kept_, raw);
  if (head_.size() < want) head_.resize(want);
  std::uint8_t* to = head_.data() + kept_;
  std::uint8_t* const toEnd = head_.data() + want;
  std::size_t length = length_;
  auto putByte = [&](std::uint8_t byte) {
    if (to < toEnd) *to++ = byte;
    ++length;
  };

  // A FESC at the end of the previous piece pairs with this piece's first byte.
  if (escape_ && p < end) {
    escape_ = false;
    if (*p == kTfend || *p == kTfesc) {
      putByte(*p == kTfend ? kFend : kFesc);
      ++p;
    } else {
      putByte(kFesc);
    }
  }
  while (p < end) {
    const auto* escape =
        static_cast<const std::uint8_t*>(std::memchr(p, kFesc, static_cast<std::size_t>(end - p)));
    const std::uint8_t* runEnd = escape != nullptr ? escape : end;
    const auto run = static_cast<std::size_t>(runEnd - p);
    const std::size_t take = std::min(run, static_cast<std::size_t>(toEnd - to));
    std::memcpy(to, p, take);
    to += take;
    length += run;
    p = runEnd;
    if (escape == nullptr) break;
    if (p + 1 == end) {
      escape_ = true;
      break;
    }
    // A known pair gives one byte; anything else leaves the FESC as data and
    // the next byte to be read as usual.
    if (p[1] == kTfend) {
      putByte(kFend);
      p += 2;
    } else if (p[1] == kTfesc) {
      putByte(kFesc);
      p += 2;
    } else {
      putByte(kFesc);
      p += 1;
    }
  }
  kept_ = static_cast<std::size_t>(to - head_.data());
  length_ = length;
}

void FrameAssembler::end() {
  if (!escape_) return;
  escape_ = false;
  if (kept_ < keep_) {
    if (head_.size() <= kept_) head_.resize(kept_ + 1);
    head_[kept_++] = kFesc;
  }
  ++length_;
}

}  // namespace quorvex
