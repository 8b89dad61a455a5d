#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/kiss_splitter.h"

namespace quorvex {
namespace {

// What a listing gives: the FEND places, the FESCs before each, and the
// FESCs of all bytes listed.
struct Listing {
  std::vector<std::uint16_t> ends;
  std::vector<std::uint16_t> escapesBefore;
  std::size_t escapes = 0;
  bool operator==(const Listing&) const = default;
};

void PrintTo(const Listing& listing, std::ostream* out) {
  *out << listing.ends.size() << " ends, " << listing.escapes << " escapes; ends:";
  for (std::size_t i = 0; i < listing.ends.size(); ++i)
    *out << ' ' << listing.ends[i] << '/' << listing.escapesBefore[i];
}

Listing PlainListing(const std::uint8_t* p, std::size_t size) {
  Listing listing;
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] == kFend) {
      listing.ends.push_back(static_cast<std::uint16_t>(i));
      listing.escapesBefore.push_back(static_cast<std::uint16_t>(listing.escapes));
    } else if (p[i] == kFesc) {
      ++listing.escapes;
    }
  }
  return listing;
}

Listing ListWith(detail::FrameEndLister list, const std::uint8_t* p, std::size_t size) {
  std::vector<std::uint16_t> ends(detail::kListRoom);
  std::vector<std::uint16_t> escapesBefore(detail::kListRoom);
  Listing listing;
  listing.escapes = 12345;  // to be overwritten
  const std::size_t count = list(p, size, ends.data(), escapesBefore.data(), listing.escapes);
  listing.ends.assign(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count));
  listing.escapesBefore.assign(escapesBefore.begin(),
                               escapesBefore.begin() + static_cast<std::ptrdiff_t>(count));
  return listing;
}

// Every listing of frame ends this processor can run, against a byte-by-byte
// search: every start and length up to two 64-byte blocks and a tail (so
// every alignment and every length of the last, partial block), densities
// from none to all, whole listings of the largest size, and blocks with more
// FENDs than the two written without a branch.
TEST(FrameByteScanTest, everyListingFindsTheEndsAndEscapesOfAPlainSearch) {
  std::mt19937 random(11);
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
  // Only FESCs: the count of a whole listing reaches its largest.
  inputs.emplace_back(detail::kListedBytes + 64, kFesc);
  const auto listers = detail::FrameEndListers();
  ASSERT_GE(listers.size(), 1u);
  for (const detail::NamedLister& lister : listers) {
    SCOPED_TRACE(lister.name);
    for (const std::vector<std::uint8_t>& bytes : inputs) {
      auto check = [&](std::size_t first, std::size_t size) {
        const std::uint8_t* p = bytes.data() + first;
        ASSERT_EQ(ListWith(lister.list, p, size), PlainListing(p, size))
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
  std::uint16_t ends[detail::kListRoom];
  std::uint16_t escapesBefore[detail::kListRoom];
  std::size_t escapes = 0;
  ListFrameEnds(inputs[0].data(), 10, ends, escapesBefore, escapes);  // makes the choice
  for (const detail::NamedLister& lister : listers)
    chosenIsListed |= lister.list == detail::frameEndLister.load();
  EXPECT_TRUE(chosenIsListed);
}

// FENDs and FESCs on either side of the edges of the 16-, 32- and 64-byte
// blocks and of a whole listing, where an escape is counted for the frame
// end on one side or the other.
TEST(FrameByteScanTest, escapesAtBlockEdgesCountForTheRightFrameEnd) {
  struct EdgeCase {
    const char* name;
    std::vector<std::size_t> fends;
    std::vector<std::size_t> fescs;
    Listing expected;
  };
  constexpr std::size_t kLast = detail::kListedBytes - 1;
  const std::vector<EdgeCase> cases = {
      {"FESC last of a 16-byte block, FEND first of the next", {16}, {15}, {{16}, {1}, 1}},
      {"FEND last of a 16-byte block, FESC first of the next", {15}, {16}, {{15}, {0}, 1}},
      {"FESC last of a 32-byte half, FEND first of the next", {32}, {31}, {{32}, {1}, 1}},
      {"FEND last of a 32-byte half, FESC first of the next", {31}, {32}, {{31}, {0}, 1}},
      {"FESC last of a 64-byte block, FEND first of the next", {64}, {63}, {{64}, {1}, 1}},
      {"FEND last of a 64-byte block, FESC first of the next", {63}, {64}, {{63}, {0}, 1}},
      {"FESCs in every block before one FEND", {200}, {0, 17, 40, 70, 199}, {{200}, {5}, 5}},
      {"three FENDs in a block, FESCs between",
       {1, 3, 5, 70},
       {0, 2, 4, 6, 64},
       {{1, 3, 5, 70}, {1, 2, 3, 5}, 5}},
      {"FESC only after the last FEND", {10}, {11, 100, kLast}, {{10}, {0}, 3}},
      {"FEND and FESC last of a listing", {kLast}, {kLast - 1}, {{kLast}, {1}, 1}},
  };
  for (const detail::NamedLister& lister : detail::FrameEndListers()) {
    for (const EdgeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << lister.name << ": " << c.name);
      std::vector<std::uint8_t> bytes(detail::kListedBytes, 0x41);
      for (std::size_t at : c.fends) bytes[at] = kFend;
      for (std::size_t at : c.fescs) bytes[at] = kFesc;
      EXPECT_EQ(ListWith(lister.list, bytes.data(), bytes.size()), c.expected);
    }
  }
}

}  // namespace
}  // namespace quorvex
