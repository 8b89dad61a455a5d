#include "decoder/kiss_splitter.h"

namespace quorvex {

void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
  // Unescaping never lengthens a frame: room for the raw size is enough.
  const std::size_t start = out.size();
  out.resize(start + raw.size());
  std::uint8_t* to = out.data() + start;
  const std::uint8_t* p = raw.data();
  const std::uint8_t* const end = p + raw.size();
  while (p < end) {
    const auto* escape =
        static_cast<const std::uint8_t*>(std::memchr(p, kFesc, static_cast<std::size_t>(end - p)));
    const std::uint8_t* runEnd = escape != nullptr ? escape : end;
    std::memcpy(to, p, static_cast<std::size_t>(runEnd - p));
    to += runEnd - p;
    p = runEnd;
    if (escape == nullptr) break;
    // p is at a FESC: a known pair gives one byte; anything else leaves the
    // FESC as data and the next byte to be read as usual.
    const std::uint8_t next = p + 1 < end ? p[1] : 0;
    if (next == kTfend) {
      *to++ = kFend;
      p += 2;
    } else if (next == kTfesc) {
      *to++ = kFesc;
      p += 2;
    } else {
      *to++ = kFesc;
      p += 1;
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace quorvex
