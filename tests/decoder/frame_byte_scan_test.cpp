#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/kiss_splitter.h"

namespace quorvex {
namespace {

// The vectorised scan against a byte-by-byte search, for every start and
// length within a buffer (so every alignment and every tail length of the
// 16- and 32-byte steps), with FEND and FESC at random places, at the
// edges, and absent.
TEST(FrameByteScanTest, findsTheFirstFendOrFescLikeAPlainSearch) {
  std::mt19937 random(7);
  for (int density : {0, 3, 40, 400}) {
    std::vector<std::uint8_t> bytes(200);
    for (std::uint8_t& byte : bytes) {
      byte = static_cast<std::uint8_t>(random());
      if (byte == kFend || byte == kFesc) byte = 0x41;
      if (density != 0 && random() % 1000 < static_cast<unsigned>(density))
        byte = random() % 2 == 0 ? kFend : kFesc;
    }
    if (density == 3) bytes.back() = kFesc;
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      for (std::size_t last = first; last <= bytes.size(); ++last) {
        const std::uint8_t* p = bytes.data() + first;
        const std::uint8_t* end = bytes.data() + last;
        const std::uint8_t* expected = nullptr;
        for (const std::uint8_t* q = p; q < end; ++q) {
          if (*q == kFend || *q == kFesc) {
            expected = q;
            break;
          }
        }
        ASSERT_EQ(FindFendOrFesc(p, end), expected)
            << "density " << density << ", bytes " << first << " to " << last;
      }
    }
  }
}

}  // namespace
}  // namespace quorvex
