#include "decoder/kiss_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::Kiss;
using Frames = std::vector<Bytes>;

// Feeds `input` in chunks of `chunkSize` bytes (all at once for 0), then ends
// the stream, and returns the frames in order of delivery.
Frames Split(KissSplitter& splitter, const Bytes& input, std::size_t chunkSize = 0) {
  Frames frames;
  auto onFrame = [&frames](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  const std::size_t step = chunkSize == 0 ? std::max<std::size_t>(input.size(), 1) : chunkSize;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t n = std::min(step, input.size() - at);
    splitter.feed(std::span<const std::uint8_t>(input.data() + at, n), onFrame);
  }
  splitter.finish(onFrame);
  return frames;
}

Frames Split(const Bytes& input, std::size_t chunkSize = 0) {
  KissSplitter splitter;
  return Split(splitter, input, chunkSize);
}

const Bytes kF1 = {0x00, 0x41};
const Bytes kF2 = {0x09, 0x42, 0x43};
const Bytes kF3 = {0x44};

struct FramingCase {
  const char* name;
  Bytes input;
  Frames expected;
};

const std::vector<FramingCase> kFramingCases = {
    {"empty input", {}, {}},
    {"no FEND at all", {0x41, 0x42, 0x43}, {}},
    {"stray bytes then a lone FEND", {0x41, 0xC0}, {}},
    {"one frame", {0xC0, 0x00, 0x41, 0xC0}, {kF1}},
    {"shared FENDs", {0xC0, 0x00, 0x41, 0xC0, 0x09, 0x42, 0x43, 0xC0, 0x44, 0xC0}, {kF1, kF2, kF3}},
    {"own FENDs", {0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x09, 0x42, 0x43, 0xC0}, {kF1, kF2}},
    {"stray bytes ahead",
     {0x41, 0x42, 0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x09, 0x42, 0x43, 0xC0},
     {kF1, kF2}},
    {"stray escapes ahead", {0xDB, 0xDC, 0xC0, 0x44, 0xC0}, {kF3}},
    {"two FENDs", {0xC0, 0xC0}, {}},
    {"many FENDs", {0xC0, 0xC0, 0xC0, 0xC0, 0x44, 0xC0, 0xC0, 0xC0}, {kF3}},
    {"lone FEND after the last frame", {0xC0, 0x44, 0xC0, 0xC0}, {kF3}},
    {"last frame cut off", {0xC0, 0x00, 0x41, 0xC0, 0x09, 0x42, 0x43}, {kF1, kF2}},
    {"frame without its opening FEND is stray", {0x00, 0x41}, {}},
    {"escapes", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {{0x00, 0xC0, 0xDB}}},
    {"frame of one escaped FEND", {0xC0, 0xDB, 0xDC, 0xC0}, {{0xC0}}},
    {"cut off after a FESC", {0xC0, 0x00, 0xDB}, {{0x00, 0xDB}}},
    {"FESC before a plain byte", {0xC0, 0xDB, 0x00, 0x41, 0xC0}, {{0xDB, 0x00, 0x41}}},
    {"FESC before the closing FEND", {0xC0, 0x41, 0xDB, 0xC0, 0x44, 0xC0}, {{0x41, 0xDB}, kF3}},
};

TEST(KissSplitter, framesFollowEveryFend) {
  for (const FramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.input), c.expected);
  }
}

// Where the reader's buffer happens to end must not matter: an escape pair,
// a FEND pair or the stray bytes may be split by a chunk boundary.
TEST(KissSplitter, chunksOfEverySizeGiveTheSameFrames) {
  const Bytes input = {0x41, 0xDB, 0x42, 0xC0, 0x00, 0xDB, 0xDC, 0x41, 0xC0, 0xC0,
                       0xDB, 0xDD, 0xDB, 0xC0, 0x09, 0x55, 0x54, 0x43, 0xC0, 0xC0,
                       0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0, 0x03, 0xDB};
  const Frames expected = {{0x00, 0xC0, 0x41},
                           {0xDB, 0xDB},
                           {0x09, 0x55, 0x54, 0x43},
                           {0x01, 0xC0, 0xDB, 0x02},
                           {0x03, 0xDB}};
  for (std::size_t chunk = 1; chunk <= input.size() + 1; ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Split(input, chunk), expected);
  }
  for (const FramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk)
      EXPECT_EQ(Split(c.input, chunk), c.expected) << "chunk " << chunk;
  }
}

TEST(KissSplitter, emptyChunksChangeNothing) {
  KissSplitter splitter;
  Frames frames;
  auto onFrame = [&frames](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  const Bytes a = {0x41, 0xC0, 0x00};
  const Bytes b = {0x41, 0xC0};
  splitter.feed(std::span<const std::uint8_t>(), onFrame);
  splitter.feed(a, onFrame);
  splitter.feed(std::span<const std::uint8_t>(), onFrame);
  splitter.feed(b, onFrame);
  splitter.feed(std::span<const std::uint8_t>(), onFrame);
  splitter.finish(onFrame);
  EXPECT_EQ(frames, (Frames{kF1}));
}

// One splitter reads one log after another; each log starts between frames.
TEST(KissSplitter, finishAndResetStartANewStream) {
  KissSplitter splitter;
  // The first stream's open frame is delivered by finish ...
  EXPECT_EQ(Split(splitter, {0xC0, 0x44}), (Frames{kF3}));
  // ... and the second stream's leading bytes are stray again.
  EXPECT_EQ(Split(splitter, {0x00, 0x41, 0xC0, 0x44, 0xC0}), (Frames{kF3}));

  // reset drops a frame in hand without delivering it.
  Frames frames;
  auto onFrame = [&frames](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  const Bytes open = {0xC0, 0x11, 0x22};
  splitter.feed(open, onFrame);
  splitter.reset();
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(Split(splitter, {0x33, 0xC0, 0x44}), (Frames{kF3}));
}

// Bytes that run through all 256 values, FEND and FESC included.
Bytes Pattern(std::size_t length) {
  Bytes frame(length);
  for (std::size_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return frame;
}

// A long frame arrives as its first 512 bytes and its whole length, wherever
// the chunks cut it; a splitter told to keep more hands on more.
TEST(KissSplitter, longFramesArriveAsTheirFirstBytesAndTheirLength) {
  for (const std::size_t length : {511u, 512u, 513u, 5000u}) {
    const Bytes frame = Pattern(length);
    const Bytes input = Kiss({frame, kF1});
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{512},
                                    std::size_t{4096}, input.size()}) {
      for (const std::size_t keep : {kKeptFrameBytes, std::size_t{10000}}) {
        SCOPED_TRACE(testing::Message() << length << " bytes, chunk " << chunk << ", keep " << keep);
        KissSplitter splitter(keep);
        std::vector<std::pair<Bytes, std::size_t>> got;
        auto onFrame = [&got](std::span<const std::uint8_t> head, std::size_t whole) {
          got.emplace_back(Bytes(head.begin(), head.end()), whole);
        };
        for (std::size_t at = 0; at < input.size(); at += chunk)
          splitter.feed(std::span(input).subspan(at, std::min(chunk, input.size() - at)), onFrame);
        splitter.finish(onFrame);
        ASSERT_EQ(got.size(), 2u);
        const Bytes head(frame.begin(), frame.begin() + std::min(length, keep));
        EXPECT_TRUE(got[0].first == head);
        EXPECT_EQ(got[0].second, length);
        EXPECT_EQ(got[1], std::make_pair(kF1, kF1.size()));
      }
    }
  }
}

// A callback that takes a KissFrame sees the frames the span callback sees:
// its head and length are the unescaped frame's, and where the frame lay
// whole in a chunk its raw bytes are those between its FENDs, with their
// FESCs counted.
TEST(KissSplitter, kissFramesGiveTheFramesAndTheirRawBytes) {
  std::vector<FramingCase> cases = kFramingCases;
  cases.push_back({"escapes in a long frame", Kiss({Pattern(700), kF2, Pattern(90)}),
                   {Pattern(512), kF2, Pattern(90)}});
  for (const FramingCase& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
      KissSplitter splitter;
      Frames heads;
      std::vector<std::size_t> lengths;
      std::size_t wholeFrames = 0;
      auto onFrame = [&](const KissFrame& frame) {
        if (frame.whole()) {
          ++wholeFrames;
          const std::span<const std::uint8_t> raw = frame.raw();
          ASSERT_FALSE(raw.empty());
          // The raw bytes lie in the input between two FENDs.
          ASSERT_GE(raw.data(), c.input.data() + 1);
          ASSERT_LE(raw.data() + raw.size(), c.input.data() + c.input.size());
          EXPECT_EQ(raw.data()[-1], kFend);
          EXPECT_EQ(std::count(raw.begin(), raw.end(), kFend), 0);
          EXPECT_EQ(frame.rawEscapes(),
                    static_cast<std::size_t>(std::count(raw.begin(), raw.end(), kFesc)));
          Bytes unescaped;
          UnescapeKiss(raw, unescaped);
          EXPECT_EQ(frame.length(), unescaped.size());
          unescaped.resize(std::min(unescaped.size(), kKeptFrameBytes));
          EXPECT_EQ(Bytes(frame.head().begin(), frame.head().end()), unescaped);
        }
        // Asked in either order, and twice, the answers stay.
        const std::size_t length = frame.length();
        heads.emplace_back(frame.head().begin(), frame.head().end());
        EXPECT_EQ(frame.length(), length);
        lengths.push_back(length);
      };
      const std::size_t step = std::min(chunk, std::max<std::size_t>(c.input.size(), 1));
      for (std::size_t at = 0; at < c.input.size(); at += step)
        splitter.feed(std::span(c.input).subspan(at, std::min(step, c.input.size() - at)), onFrame);
      splitter.finish(onFrame);
      EXPECT_EQ(heads, c.expected);
      ASSERT_EQ(lengths.size(), heads.size());
      if (chunk > c.input.size()) {
        // All at once, only a frame cut off at the end ran on past a chunk.
        EXPECT_GE(wholeFrames + 1, heads.size());
      }
    }
  }
}

// The splitter lists a chunk kListedBytes at a time and counts each frame's
// escapes from the listings: escapes and frame ends on either side of a
// listing's edge, in one chunk and in chunks that end near the edge, give
// every whole frame the count of the FESCs in its raw bytes.
TEST(KissSplitter, escapesAtTheEdgeOfAListingCountForTheirFrame) {
  // The listings of the first chunk start behind the first FEND.
  constexpr std::size_t kEdge = 1 + detail::kListedBytes;
  struct EdgeCase {
    const char* name;
    std::vector<std::size_t> fends;  // places in the input, besides the first byte's
    std::vector<std::size_t> fescs;
  };
  const std::vector<EdgeCase> cases = {
      {"FESC last of a listing, FEND first of the next", {kEdge}, {kEdge - 1}},
      {"FEND last of a listing, FESC first of the next", {kEdge - 1, kEdge + 9}, {kEdge}},
      {"escapes on both sides of a frame across the edge",
       {kEdge - 50, kEdge + 50},
       {kEdge - 40, kEdge - 1, kEdge, kEdge + 40}},
      {"frame across two edges",
       {100, kEdge + detail::kListedBytes + 3},
       {101, kEdge - 2, kEdge + 7, kEdge + detail::kListedBytes + 2}},
  };
  for (const EdgeCase& c : cases) {
    Bytes input(3 * detail::kListedBytes, 0x41);
    input[0] = kFend;
    for (std::size_t at : c.fescs) input[at] = kFesc;
    for (std::size_t at : c.fends) input[at] = kFend;
    for (std::size_t chunk : {std::size_t{0}, kEdge - 1, kEdge, kEdge + 1, std::size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
      KissSplitter splitter;
      std::size_t wholeFrames = 0;
      auto onFrame = [&](const KissFrame& frame) {
        if (!frame.whole()) return;
        ++wholeFrames;
        const std::span<const std::uint8_t> raw = frame.raw();
        EXPECT_EQ(frame.rawEscapes(),
                  static_cast<std::size_t>(std::count(raw.begin(), raw.end(), kFesc)))
            << "frame at " << raw.data() - input.data();
      };
      const std::size_t step = chunk == 0 ? input.size() : chunk;
      for (std::size_t at = 0; at < input.size(); at += step)
        splitter.feed(std::span(input).subspan(at, std::min(step, input.size() - at)), onFrame);
      splitter.finish(onFrame);
      if (chunk == 0) {
        EXPECT_EQ(wholeFrames, c.fends.size());
      }
    }
  }
}

struct UnescapeCase {
  Bytes raw;
  Bytes expected;
};

TEST(UnescapeKiss, escapesFollowKissAndMalformedOnesStayData) {
  const std::vector<UnescapeCase> cases = {
      {{}, {}},
      {{0xDB, 0xDC}, {0xC0}},
      {{0xDB, 0xDD}, {0xDB}},
      {{0xDB, 0xDD, 0xDC}, {0xDB, 0xDC}},  // a produced byte is not read again
      {{0xDB, 0x41}, {0xDB, 0x41}},
      {{0x41, 0xDB}, {0x41, 0xDB}},  // FESC as the last byte
      {{0xDB}, {0xDB}},
      {{0xDB, 0xDB, 0xDC}, {0xDB, 0xC0}},
      {{0xDB, 0xDB}, {0xDB, 0xDB}},
      {{0xDC, 0xDD}, {0xDC, 0xDD}},  // TFEND and TFESC alone are data
      {{0x00, 0xDB, 0xDC, 0xDB, 0xDD}, {0x00, 0xC0, 0xDB}},
      {{0xDB, 0xDC, 0xDB, 0xDC}, {0xC0, 0xC0}},
  };
  for (const UnescapeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    Bytes out;
    UnescapeKiss(c.raw, out);
    EXPECT_EQ(out, c.expected);
  }
}

// `length` bytes without a FEND or FESC among them.
Bytes Plain(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0x20 + i % 64);
  return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

struct WholeFrameCase {
  const char* name;
  Bytes raw;
  std::size_t keep;
};

// The whole-frame unescaping, which copies 16-byte blocks up to each FESC,
// gives the frame the piecewise UnescapeKiss gives, kept and whole length
// alike, wherever an escape falls against the blocks and the kept size; and
// it writes no further than its slack beyond the kept bytes.
TEST(UnescapeWholeFrame, givesTheFrameOfThePiecewiseRulesAtEveryBlockEdge) {
  const Bytes fescTfend = {kFesc, kTfend};
  const Bytes fescTfesc = {kFesc, kTfesc};
  Bytes everyBlock;
  for (int i = 0; i < 8; ++i) everyBlock = Joined({everyBlock, fescTfend, Plain(14)});
  Bytes onlyPairs;
  for (int i = 0; i < 40; ++i) onlyPairs = Joined({onlyPairs, fescTfesc});
  const std::vector<WholeFrameCase> cases = {
      {"empty", {}, 512},
      {"a lone FESC", {kFesc}, 512},
      {"no escape, one block", Plain(16), 512},
      {"no escape, blocks and a tail", Plain(108), 512},
      {"pair across the first block edge", Joined({Plain(15), fescTfend, Plain(20)}), 512},
      {"pair opening the second block", Joined({Plain(16), fescTfesc, Plain(20)}), 512},
      {"pair closing the first block", Joined({Plain(14), fescTfend, Plain(20)}), 512},
      {"pair across the second block edge", Joined({Plain(31), fescTfend, Plain(3)}), 512},
      {"FESC last, after whole blocks", Joined({Plain(32), {kFesc}}), 512},
      {"FESC last, inside the tail", Joined({Plain(20), {kFesc}}), 512},
      {"FESC last of a 16-byte frame", Joined({Plain(15), {kFesc}}), 512},
      {"pair last of a 17-byte frame", Joined({Plain(15), fescTfend}), 512},
      {"broken escape at a block edge", Joined({Plain(15), {kFesc, 0x41}, Plain(5)}), 512},
      {"FESC before a pair, across an edge",
       Joined({Plain(14), {kFesc, kFesc, kTfend}, Plain(16)}), 512},
      {"FESC before a FEND-less end", Joined({Plain(40), {kFesc, kFesc}}), 512},
      {"TFEND and TFESC alone", Joined({Plain(15), {kTfend, kTfesc}, Plain(15)}), 512},
      {"pair among the last 16 bytes, a short tail behind it",
       Joined({Plain(10), fescTfend, Plain(5)}), 512},
      {"pairs in a frame shorter than a block", Joined({Plain(3), fescTfesc, Plain(4), fescTfend}), 512},
      {"pair and broken escape in the last 16 bytes",
       Joined({Plain(16), fescTfend, Plain(3), {kFesc}, Plain(2)}), 512},
      {"escapes in every block", everyBlock, 512},
      {"nothing but pairs", onlyPairs, 512},
      {"pair giving the last kept byte", Joined({Plain(19), fescTfend, Plain(30)}), 20},
      {"pair just beyond the kept bytes", Joined({Plain(20), fescTfend, Plain(30)}), 20},
      {"blocks beyond the kept bytes", Joined({Plain(5), fescTfesc, Plain(60), fescTfend}), 20},
      {"long frame, escapes on either side of the kept size",
       Joined({Plain(505), fescTfend, Plain(5), fescTfesc, Plain(100), {kFesc, 0x41}, Plain(40),
               {kFesc}}),
       512},
      {"telemetry frame with escapes",
       testsupport::Escape(Joined({testsupport::TelemetryFrame(41), {kFend, kFesc, 0x00, kFesc},
                      Plain(16), {kFend}, Plain(40)})),
       512},
  };
  constexpr std::uint8_t kUntouched = 0xA5;
  for (const WholeFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected;
    UnescapeKiss(c.raw, expected);
    const std::size_t room = std::min(c.raw.size(), c.keep) + kUnescapeSlack;
    Bytes out(room + 32, kUntouched);
    const std::size_t length = UnescapeWholeFrame(c.raw.data(), c.raw.size(), out.data(), c.keep);
    EXPECT_EQ(length, expected.size());
    const std::size_t kept = std::min(expected.size(), c.keep);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(kept)),
              Bytes(expected.begin(), expected.begin() + static_cast<long>(kept)));
    EXPECT_EQ(std::count(out.begin() + static_cast<long>(room), out.end(), kUntouched), 32);
  }
}

// A few of the cases above with their frames worked out by hand, so that the
// rules themselves are held, not only the agreement of the two routines.
TEST(UnescapeWholeFrame, knownFrames) {
  const std::vector<UnescapeCase> cases = {
      {Joined({Plain(15), {kFesc, kTfend}, Plain(2)}), Joined({Plain(15), {kFend}, Plain(2)})},
      {Joined({Plain(16), {kFesc}}), Joined({Plain(16), {kFesc}})},
      {Joined({Plain(15), {kFesc, kFesc, kTfesc}}), Joined({Plain(15), {kFesc, kFesc}})},
      {Joined({Plain(17), {kFesc, 0x41}}), Joined({Plain(17), {kFesc, 0x41}})},
  };
  for (const UnescapeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    Bytes out(c.raw.size() + kUnescapeSlack);
    out.resize(UnescapeWholeFrame(c.raw.data(), c.raw.size(), out.data(), kKeptFrameBytes));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(UnescapeKiss, appendsToWhatTheOutputHolds) {
  Bytes out = {0x07};
  UnescapeKiss(Bytes{0xDB, 0xDC, 0x01}, out);
  EXPECT_EQ(out, (Bytes{0x07, 0xC0, 0x01}));
}

}  // namespace
}  // namespace quorvex
