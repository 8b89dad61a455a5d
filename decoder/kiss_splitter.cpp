#include "decoder/kiss_splitter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUORVEX_X86_SIMD 1
#endif

namespace quorvex {
namespace {

// The places of the FEND and FESC bytes among the first `size` bytes of `p`,
// one byte at a time.
std::size_t ListFrameBytesTail(const std::uint8_t* p, std::size_t size, std::uint16_t* places,
                               std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < size; ++i)
    if (p[i] == kFend || p[i] == kFesc) places[count++] = static_cast<std::uint16_t>(i);
  return count;
}

std::size_t ListFrameBytesPlain(const std::uint8_t* p, std::size_t size, std::uint16_t* places) {
  return ListFrameBytesTail(p, size, places, 0, 0);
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

// Appends the places of the bits of `mask` (bit i for byte `base` + i).
inline void AppendPlaces(std::uint64_t mask, std::size_t base, std::uint16_t* places,
                         std::size_t& count) {
  while (mask != 0) {
    places[count++] =
        static_cast<std::uint16_t>(base + static_cast<std::size_t>(__builtin_ctzll(mask)));
    mask &= mask - 1;
  }
}

std::size_t ListFrameBytesSse2(const std::uint8_t* p, std::size_t size, std::uint16_t* places) {
  const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if (i % 64 == 0) PrefetchAhead(p, i);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, fend), _mm_cmpeq_epi8(bytes, fesc))));
    AppendPlaces(mask, i, places, count);
  }
  return ListFrameBytesTail(p, size, places, i, count);
}

__attribute__((target("avx2,bmi,popcnt"))) std::size_t ListFrameBytesAvx2(
    const std::uint8_t* p, std::size_t size, std::uint16_t* places) {
  const __m256i fend = _mm256_set1_epi8(static_cast<char>(kFend));
  const __m256i fesc = _mm256_set1_epi8(static_cast<char>(kFesc));
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    PrefetchAhead(p, i);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const auto lowMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, fend), _mm256_cmpeq_epi8(low, fesc))));
    const auto highMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(high, fend), _mm256_cmpeq_epi8(high, fesc))));
    // The places of the block's bits without a branch for each: four places
    // are always written, and only those of set bits counted. A block of 64
    // bytes of a log rarely holds more than four FENDs and FESCs.
    std::uint64_t bits = lowMask | std::uint64_t{highMask} << 32;
    std::uint16_t* const out = places + count;
    const auto found = static_cast<std::size_t>(_mm_popcnt_u64(bits));
    for (std::size_t k = 0; k < 4; ++k) {
      out[k] = static_cast<std::uint16_t>(i + _tzcnt_u64(bits));
      bits = _blsr_u64(bits);
    }
    for (std::size_t k = 4; k < found; ++k) {
      out[k] = static_cast<std::uint16_t>(i + _tzcnt_u64(bits));
      bits = _blsr_u64(bits);
    }
    count += found;
  }
  return ListFrameBytesTail(p, size, places, i, count);
}

std::size_t ChooseLister(const std::uint8_t* p, std::size_t size, std::uint16_t* places) {
  // The last is the widest this processor runs.
  const detail::FrameByteLister chosen = detail::FrameByteListers().back().list;
  detail::frameByteLister.store(chosen, std::memory_order_relaxed);
  return chosen(p, size, places);
}
#endif

}  // namespace

#ifdef QUORVEX_X86_SIMD
std::atomic<detail::FrameByteLister> detail::frameByteLister{&ChooseLister};
#else
std::atomic<detail::FrameByteLister> detail::frameByteLister{&ListFrameBytesPlain};
#endif

std::vector<detail::NamedLister> detail::FrameByteListers() {
  std::vector<NamedLister> listers = {{"plain", &ListFrameBytesPlain}};
#ifdef QUORVEX_X86_SIMD
  __builtin_cpu_init();
  listers.push_back({"SSE2", &ListFrameBytesSse2});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt"))
    listers.push_back({"AVX2", &ListFrameBytesAvx2});
#endif
  return listers;
}

std::size_t UnescapeWholeFrame(const std::uint8_t* raw, std::size_t size, std::uint8_t* out,
                               std::size_t keep) {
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
    // Fewer than 16 bytes left: they are copied into a block of their own,
    // the rest of it zeros, which no FESC can hide in.
    if (!escapeFound && from + run < size) {
      const std::size_t left = size - (from + run);
      alignas(16) std::uint8_t tail[16] = {};
      std::memcpy(tail, raw + from + run, left);
      const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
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

void FrameAssembler::clear() {
  kept_ = 0;
  length_ = 0;
  escape_ = false;
}

}  // namespace quorvex
