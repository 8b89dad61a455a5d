#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/kiss_splitter.h"

namespace quorvex {
namespace {

// Every listing of FEND and FESC places this processor can run, against a
// byte-by-byte search: every start and length up to two 64-byte blocks and a
// tail (so every alignment and every length of the last, partial block),
// densities from none to all, whole listings of the largest size, and
// blocks with more places than the four written without a branch.
TEST(FrameByteScanTest, everyListingFindsThePlacesOfAPlainSearch) {
  std::mt19937 random(11);
  auto expectedPlaces = [](const std::uint8_t* p, std::size_t size) {
    std::vector<std::uint16_t> places;
    for (std::size_t i = 0; i < size; ++i)
      if (p[i] == kFend || p[i] == kFesc) places.push_back(static_cast<std::uint16_t>(i));
    return places;
  };
  std::vector<std::vector<std::uint8_t>> inputs;
  for (int density : {0, 3, 40, 400, 1000}) {
    std::vector<std::uint8_t> bytes(detail::kListedBytes + 64);
    for (std::uint8_t& byte : bytes) {
      byte = static_cast<std::uint8_t>(random());
      if (byte == kFend || byte == kFesc) byte = 0x41;
      if (density != 0 && random() % 1000 < static_cast<unsigned>(density))
        byte = random() % 2 == 0 ? kFend : kFesc;
    }
    inputs.push_back(bytes);
  }
  const auto listers = detail::FrameByteListers();
  ASSERT_GE(listers.size(), 1u);
  for (const detail::NamedLister& lister : listers) {
    SCOPED_TRACE(lister.name);
    for (const std::vector<std::uint8_t>& bytes : inputs) {
      std::vector<std::uint16_t> places(detail::kListRoom);
      auto check = [&](std::size_t first, std::size_t size) {
        const std::uint8_t* p = bytes.data() + first;
        const std::size_t count = lister.list(p, size, places.data());
        places.resize(detail::kListRoom);
        ASSERT_EQ(std::vector<std::uint16_t>(places.begin(), places.begin() + count),
                  expectedPlaces(p, size))
            << "bytes " << first << " to " << first + size;
      };
      for (std::size_t first = 0; first < 64; ++first)
        for (std::size_t size = 0; size <= 200; ++size) check(first, size);
      check(0, detail::kListedBytes);
      check(63, detail::kListedBytes);
    }
  }
  // What the splitter runs is one of them.
  bool chosenIsListed = false;
  std::uint16_t places[detail::kListRoom];
  ListFrameBytes(inputs[0].data(), 10, places);  // makes the choice
  for (const detail::NamedLister& lister : listers)
    chosenIsListed |= lister.list == detail::frameByteLister.load();
  EXPECT_TRUE(chosenIsListed);
}

}  // namespace
}  // namespace quorvex
