#include "live/kiss_stream_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "decoder/log_reader.h"
#include "tests/live/live_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/files.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;
using testsupport::SharedSink;

// A clock that starts at 2026-12-13 03:20:04.000 UTC and moves 250 ms a call.
struct SteppingClock {
  std::int64_t now = 1797132004000;
  std::int64_t operator()() { return std::exchange(now, now + 250); }
};

void FeedInPieces(KissStreamDecoder& decoder, const Bytes& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    decoder.feed({bytes.data() + at, std::min(piece, bytes.size() - at)});
}

TEST(KissStreamDecoderTest, framesAreStampedWithTheClockAtArrival) {
  SharedSink sink;
  KissStreamDecoder decoder(sink, SteppingClock{});
  // An other station's frame takes a clock reading too.
  const Bytes other = {0x00, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60, 0x03, 0xF0, 'h', 'i'};
  FeedInPieces(decoder, Kiss({CountedFrame(1), other, CountedFrame(2, true)}), 5);

  const auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rxTime, "2026-12-13 03:20:04.000 UTC");
  EXPECT_EQ(records[1].rxTime, "2026-12-13 03:20:04.500 UTC");
  EXPECT_EQ(testsupport::Counters(records), (std::vector<double>{1, 2}));
  EXPECT_DOUBLE_EQ(records[1].values[3], 19.2);
  EXPECT_DOUBLE_EQ(records[1].values[4], 21.9);
  EXPECT_EQ(decoder.statistics().otherFrames, 1u);
}

TEST(KissStreamDecoderTest, timestampFramesOfTheStreamTakeOverFromTheClock) {
  SharedSink sink;
  KissStreamDecoder decoder(sink, SteppingClock{});
  const Bytes binary = {0x09, 0x00, 0x00, 0x01, 0x8E, 0x0E, 0x1C, 0x76, 0xCA};  // 2024-03-05 10:15:30.250
  decoder.feed(Kiss({CountedFrame(1), testsupport::TimestampFrame("2017-07-11 12:34:56.789 UTC;x"),
                     CountedFrame(2), CountedFrame(3), binary, CountedFrame(4)}));
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].rxTime, "2026-12-13 03:20:04.000 UTC");
  EXPECT_EQ(records[1].rxTime, "2017-07-11 12:34:56.789 UTC");
  EXPECT_EQ(records[2].rxTime, "2017-07-11 12:34:56.789 UTC");
  EXPECT_EQ(records[3].rxTime, "2024-03-05 10:15:30.250 UTC");
}

TEST(KissStreamDecoderTest, aFrameCutOffByTheConnectionIsDropped) {
  SharedSink sink;
  KissStreamDecoder decoder(sink, SteppingClock{});
  const Bytes stream = Kiss({CountedFrame(1), CountedFrame(2)});
  // The second frame is cut off 10 bytes before its end.
  decoder.feed({stream.data(), stream.size() - 10});
  decoder.connectionEnded();
  // The new connection begins with the missing tail, which must not complete
  // the cut frame, then brings a whole frame.
  Bytes second(stream.end() - 10, stream.end());
  const Bytes third = Kiss({CountedFrame(3)});
  second.insert(second.end(), third.begin(), third.end());
  decoder.feed(second);
  EXPECT_EQ(testsupport::Counters(sink.records()), (std::vector<double>{1, 3}));
}

// Reopening a recording gives the same records with the same times, for
// times from the clock and from the stream alike.
TEST(LiveRecordingTest, reopenedRecordingGivesTheSameRecordsAndTimes) {
  testsupport::TempFolder folder;
  LiveRecording recording;
  ASSERT_TRUE(recording.create(folder.path().string(), 1797132004321)) << recording.error();
  EXPECT_EQ(std::filesystem::path(recording.path()).filename(), "live-20261213-032004.kss");

  SharedSink live;
  KissStreamDecoder decoder(live, SteppingClock{});
  decoder.setRecording(&recording);
  const Bytes other = {0x00, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60, 0x03, 0xF0, 0xC0, 0xDB};
  const Bytes binary = {0x09, 0x00, 0x00, 0x01, 0x8E, 0x0E, 0x1C, 0x76, 0xCA};
  FeedInPieces(decoder,
               Kiss({CountedFrame(1, true), other, CountedFrame(2), binary, CountedFrame(3),
                     testsupport::TimestampFrame("no time here"), CountedFrame(4)}),
               3);
  recording.close();
  EXPECT_EQ(decoder.framesNotRecorded(), 0u);

  SharedSink reopened;
  ReaderState state;
  LogReader reader;
  const LogReadResult result = reader.decodeFile(state, reopened, recording.path());
  ASSERT_TRUE(result.opened);
  EXPECT_EQ(result.statistics.otherFrames, 1u);
  const auto expected = live.records();
  const auto actual = reopened.records();
  ASSERT_EQ(actual.size(), 4u);
  ASSERT_EQ(expected.size(), 4u);
  const char* times[] = {"2026-12-13 03:20:04.000 UTC", "2026-12-13 03:20:04.500 UTC",
                         "2024-03-05 10:15:30.250 UTC", ""};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(actual[i].rxTime, times[i]) << i;
    EXPECT_EQ(actual[i].rxTime, expected[i].rxTime) << i;
    EXPECT_EQ(actual[i].values, expected[i].values) << i;
    EXPECT_EQ(actual[i].addressText, expected[i].addressText) << i;
  }
}

TEST(LiveRecordingTest, aNewRecordingNeverReplacesAnOlderOne) {
  testsupport::TempFolder folder;
  const std::string older = folder.write("live-20261213-032004.kss", {0xC0, 0x00, 0xC0});
  LiveRecording recording;
  ASSERT_TRUE(recording.create(folder.path().string(), 1797132004000));
  EXPECT_EQ(std::filesystem::path(recording.path()).filename(), "live-20261213-032004-2.kss");
  EXPECT_EQ(testsupport::ReadFile(older), std::string("\xC0\x00\xC0", 3));

  LiveRecording missing;
  EXPECT_FALSE(missing.create((folder / "no" / "such").string(), 1797132004000));
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(missing.append(CountedFrame(1), "x"));
}

TEST(LiveRecordingTest, openAppendsToAnExistingLog) {
  testsupport::TempFolder folder;
  const Bytes start = Kiss({CountedFrame(7)});
  const std::string path = folder.write("follow.kss", start);
  LiveRecording recording;
  ASSERT_TRUE(recording.open(path));
  ASSERT_TRUE(recording.append(CountedFrame(8), "2026-12-13 03:20:04.000 UTC"));
  recording.close();
  SharedSink sink;
  ReaderState state;
  LogReader().decodeFile(state, sink, path);
  EXPECT_EQ(testsupport::Counters(sink.records()), (std::vector<double>{7, 8}));
  EXPECT_EQ(sink.records()[1].rxTime, "2026-12-13 03:20:04.000 UTC");
}

}  // namespace
}  // namespace quorvex
