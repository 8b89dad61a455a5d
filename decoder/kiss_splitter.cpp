#include "decoder/kiss_splitter.h"

#include <algorithm>

namespace quorvex {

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
