#include "decoder/kiss_splitter.h"

namespace quorvex {

void UnescapeKiss(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = raw[i];
    if (byte != kFesc) {
      out.push_back(byte);
    } else if (i + 1 < n && raw[i + 1] == kTfend) {
      out.push_back(kFend);
      ++i;
    } else if (i + 1 < n && raw[i + 1] == kTfesc) {
      out.push_back(kFesc);
      ++i;
    } else {
      out.push_back(kFesc);
    }
  }
}

}  // namespace quorvex
