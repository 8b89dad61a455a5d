#include "decoder/kiss_splitter.h"

#include <algorithm>

namespace quorvex {

void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
  FrameAssembler frame(raw.size());
  frame.add(raw.data(), raw.data() + raw.size());
  frame.end();
  out.insert(out.end(), frame.head().begin(), frame.head().end());
}

void FrameAssembler::put(const std::uint8_t* p, std::size_t n) {
  if (head_.size() < keep_) {
    const std::size_t room = keep_ - head_.size();
    head_.insert(head_.end(), p, p + std::min(n, room));
  }
  length_ += n;
}

void FrameAssembler::add(const std::uint8_t* p, const std::uint8_t* end) {
  // A FESC at the end of the previous piece pairs with this piece's first byte.
  if (escape_ && p < end) {
    escape_ = false;
    if (*p == kTfend || *p == kTfesc) {
      const std::uint8_t byte = *p == kTfend ? kFend : kFesc;
      put(&byte, 1);
      ++p;
    } else {
      put(&kFesc, 1);
    }
  }
  while (p < end) {
    const auto* escape =
        static_cast<const std::uint8_t*>(std::memchr(p, kFesc, static_cast<std::size_t>(end - p)));
    const std::uint8_t* runEnd = escape != nullptr ? escape : end;
    put(p, static_cast<std::size_t>(runEnd - p));
    p = runEnd;
    if (escape == nullptr) break;
    if (p + 1 == end) {
      escape_ = true;
      break;
    }
    if (p[1] == kTfend) {
      put(&kFend, 1);
      p += 2;
    } else if (p[1] == kTfesc) {
      put(&kFesc, 1);
      p += 2;
    } else {
      put(&kFesc, 1);
      p += 1;
    }
  }
}

void FrameAssembler::end() {
  if (escape_) put(&kFesc, 1);
  escape_ = false;
}

void FrameAssembler::clear() {
  head_.clear();
  length_ = 0;
  escape_ = false;
}

}  // namespace quorvex
