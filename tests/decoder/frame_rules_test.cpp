/*
 * Checks that three ways of classifying a frame agree on every case in one table: ClassifyFrame on
 * the raw bytes, InterpretFrame on a ReaderState holding the frame, and FrameCounter fed by a
 * KissSplitter that reads the KISS-wrapped frame in pieces. Each case gives the expected FrameKind
 * and, for timestamp frames, the reception time text. Count drives the splitter and counter in the
 * order startPiece, feed, endPiece for each piece, then finish and one last endPiece. CountedKind
 * recovers the kind from whichever statistic rose. A second test pins the sizes TimeTextSize
 * returns.
 */
#include "decoder/frame_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/frame_counter.h"
#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_statistics.h"
#include "tests/support/frames.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::Kiss;
using testsupport::Put;
using testsupport::TelemetryFrame;
using testsupport::TimestampFrame;

// Lets InterpretFrame write telemetry records without keeping any of them.
class ScratchSink : public RecordSink {
 public:
  // Every call returns the same scratch_, so each record overwrites the one before.
  TelemetryRecord* AppendRecord() override { return &scratch_; }

 private:
  TelemetryRecord scratch_;
};

// A telemetry frame with FEND and FESC among its fields, so that its raw
// bytes run longer than the frame.
Bytes EscapedTelemetry(std::size_t length) {
  Bytes frame = TelemetryFrame(length);
  // Sets bytes 20 to 25 to 0xC0 at even positions and 0xDB at odd ones. The bound on `length`
  // keeps frames shorter than 26 bytes in range.
  for (std::size_t i = 20; i < 26 && i < length; ++i) frame[i] = i % 2 == 0 ? 0xC0 : 0xDB;
  return frame;
}

Bytes WithByte(Bytes frame, int position, std::uint8_t byte) {
  Put(frame, position, {byte});
  return frame;
}

// resize pads with `fill` when growing and truncates when shrinking.
Bytes Padded(Bytes frame, std::size_t length, std::uint8_t fill) {
  frame.resize(length, fill);
  return frame;
}

struct Case {
  const char* name;
  Bytes frame;
  FrameKind kind;
  std::string time;  // the reception time a timestamp frame sets
};

std::vector<Case> Cases() {
  const Bytes usual = TimestampFrame("2017-07-11 12:34:56.789 UTC;pass 1");
  // 2017-07-11 08:00:00.000 UTC as gr-satellites and SatNOGS write it.
  const Bytes binary = {0x09, 0x00, 0x00, 0x01, 0x5D, 0x30, 0xA9, 0x7C, 0x00};
  // The lengths sit on the edges. At 108 unescaped bytes a frame is telemetry, from 107 down to 8
  // it is short telemetry, and at 7 it is other. Escaped frames are judged by their unescaped
  // length, so 104 stays short even though its raw bytes run longer. Timestamp sizes of 32,767 and
  // 32,768 straddle the point where TimeTextSize drops to zero.
  return {
      {"usual timestamp", usual, FrameKind::Timestamp, "2017-07-11 12:34:56.789 UTC"},
      {"timestamp with FEND in its text", TimestampFrame("2017-07-11 12:34:56.789 UTC\xC0;x"),
       FrameKind::Timestamp, "2017-07-11 12:34:56.789 UTC\xC0"},
      {"short timestamp", TimestampFrame("12:00 UTC"), FrameKind::Timestamp, "12:00 UTC"},
      {"timestamp without UTC", TimestampFrame("2017-07-11 12:34:56.789;"), FrameKind::Timestamp,
       ""},
      {"timestamp with ';' first", TimestampFrame(";UTC"), FrameKind::Timestamp, ""},
      {"command byte alone", {0x09}, FrameKind::Timestamp, ""},
      {"binary time", binary, FrameKind::Timestamp, "2017-07-11 08:00:00.000 UTC"},
      {"binary time before 1990", {0x09, 0, 0, 0, 0, 0, 0, 0, 5}, FrameKind::Timestamp, ""},
      {"timestamp of 32,767 bytes", Padded(usual, 32767, 'x'), FrameKind::Timestamp,
       "2017-07-11 12:34:56.789 UTC"},
      {"timestamp of 32,768 bytes", Padded(usual, 32768, 'x'), FrameKind::Timestamp, ""},
      {"UTC only beyond position 512",
       WithByte(WithByte(WithByte(Padded({0x09}, 600, 'y'), 521, 'U'), 522, 'T'), 523, 'C'),
       FrameKind::Timestamp, ""},
      {"telemetry", TelemetryFrame(108), FrameKind::Telemetry, ""},
      {"long telemetry", TelemetryFrame(700), FrameKind::Telemetry, ""},
      {"telemetry with escapes", EscapedTelemetry(108), FrameKind::Telemetry, ""},
      {"short telemetry", TelemetryFrame(107), FrameKind::ShortTelemetry, ""},
      {"short telemetry with escapes", EscapedTelemetry(104), FrameKind::ShortTelemetry, ""},
      {"address alone", TelemetryFrame(8), FrameKind::ShortTelemetry, ""},
      {"prefix without SSID octet", TelemetryFrame(7), FrameKind::Other, ""},
      {"SSID octet EF", WithByte(TelemetryFrame(108), 8, 0xEF), FrameKind::Telemetry, ""},
      {"SSID octet F0", WithByte(TelemetryFrame(108), 8, 0xF0), FrameKind::Other, ""},
      {"SSID octet FEND", WithByte(TelemetryFrame(108), 8, 0xC0), FrameKind::Other, ""},
      {"SSID octet FESC", WithByte(TelemetryFrame(108), 8, 0xDB), FrameKind::Other, ""},
      {"other destination", WithByte(TelemetryFrame(108), 4, 0x6C), FrameKind::Other, ""},
      {"FEND in the destination", WithByte(TelemetryFrame(108), 3, 0xC0), FrameKind::Other, ""},
      {"other KISS command", WithByte(TelemetryFrame(108), 1, 0x01), FrameKind::Other, ""},
      {"FEND first", WithByte(TelemetryFrame(108), 1, 0xC0), FrameKind::Other, ""},
      {"FESC first", WithByte(usual, 1, 0xDB), FrameKind::Other, ""},
      {"one byte", {0x00}, FrameKind::Other, ""},
  };
}

// The kind a counter gave its one frame.
FrameKind CountedKind(const LogStatistics& statistics) {
  // Together with the next check, this means exactly one of the four kind counters rose.
  EXPECT_EQ(statistics.frames, 1u);
  EXPECT_EQ(statistics.timestampFrames + statistics.records + statistics.shortFrames +
                statistics.otherFrames,
            1u);
  if (statistics.timestampFrames != 0) return FrameKind::Timestamp;
  if (statistics.records != 0) return FrameKind::Telemetry;
  if (statistics.shortFrames != 0) return FrameKind::ShortTelemetry;
  return FrameKind::Other;
}

// Counts the one frame of `log` fed in pieces of `pieceSize` bytes; an
// earlier time stands in `firstRxTime` when `timeBefore`.
LogStatistics Count(const Bytes& log, std::size_t pieceSize, bool timeBefore) {
  LogStatistics statistics;
  // A preset first time shows whether the counter keeps an earlier firstRxTime or overwrites it.
  if (timeBefore) statistics.firstRxTime = testsupport::TimeOf("earlier");
  KissSplitter splitter;
  detail::FrameCounter counter;
  auto onFrame = [&](const KissFrame& frame) { counter.count(statistics, frame); };
  // The last piece may be shorter. For example, a 12-byte log in pieces of 5 reads 5, 5 and 2
  // bytes.
  for (std::size_t at = 0; at < log.size(); at += pieceSize) {
    const std::span<const std::uint8_t> piece(log.data() + at,
                                              std::min(pieceSize, log.size() - at));
    // The counter is told of each piece before the splitter delivers frames from it, and is closed
    // after.
    counter.startPiece(piece);
    splitter.feed(piece, onFrame);
    counter.endPiece(statistics);
  }
  splitter.finish(onFrame);
  // finish may deliver a frame that was still open, so the counter needs one more endPiece to
  // settle it.
  counter.endPiece(statistics);
  return statistics;
}

// The interpreter, the rules on their own and the counter, from raw bytes in
// one piece and from unescaped frames cut across pieces, give every frame the
// same kind and time.
TEST(FrameRules, interpreterAndCounterClassifyAlike) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyFrame(c.frame.data(), c.frame.size()), c.kind);

    ReaderState state;
    // The preset time makes it visible when a timestamp frame with no usable time clears rxTime to
    // "".
    state.rxTime = testsupport::TimeOf("earlier");
    state.storeFrame(c.frame);
    ScratchSink sink;
    EXPECT_EQ(InterpretFrame(state, sink), c.kind);
    if (c.kind == FrameKind::Timestamp) {
      EXPECT_EQ(state.rxTime, c.time);
    }
    EXPECT_EQ(IsTelemetryFrame(state),
              c.kind == FrameKind::Telemetry || c.kind == FrameKind::ShortTelemetry);

    const Bytes log = Kiss({c.frame});
    // Whole, single-byte and 5-byte pieces place the frame and its FENDs across piece edges.
    for (const std::size_t pieceSize : {log.size(), std::size_t{1}, std::size_t{5}}) {
      for (const bool timeBefore : {false, true}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << pieceSize << " bytes"
                                        << (timeBefore ? ", a time before" : ""));
        const LogStatistics statistics = Count(log, pieceSize, timeBefore);
        EXPECT_EQ(CountedKind(statistics), c.kind);
        // A frame that gives no time must leave lastRxTime empty, whatever firstRxTime held.
        if (c.time.empty()) {
          EXPECT_EQ(statistics.lastRxTime, "");
        } else {
          EXPECT_EQ(statistics.lastRxTime, c.time);
          // firstRxTime keeps the preset "earlier" when there was one, and otherwise takes this
          // frame's time.
          EXPECT_EQ(statistics.firstRxTime, timeBefore ? "earlier" : c.time);
        }
      }
    }
  }
}

TEST(FrameRules, timeTextRunsFromPosition2ToTheByteBeforeTheLast) {
  struct {
    std::size_t length;
    std::size_t textSize;
  } const cases[] = {{0, 0},     {1, 0},     {2, 0},       {3, 1},     {34, 32},
                     {513, 511}, {514, 511}, {32767, 511}, {32768, 0}, {100000, 0}};
  // Size is length minus 2, capped at 511, and zero from 32,768 bytes up. For example, 34 gives
  // 32, 514 gives 512 capped to 511, and 2 or less gives 0.
  for (const auto& c : cases) EXPECT_EQ(TimeTextSize(c.length), c.textSize) << c.length;
}

}  // namespace
}  // namespace quorvex
