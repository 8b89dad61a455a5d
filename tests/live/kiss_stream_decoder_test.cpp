#include "tests/support/reception_times.h"
#include "live/kiss_stream_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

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
  // The clock's milliseconds themselves, no text.
  EXPECT_EQ(records[0].rxTime, ReceptionTime::At(1797132004000));
  EXPECT_EQ(records[1].rxTime, ReceptionTime::At(1797132004500));
  EXPECT_EQ(testsupport::Counters(records), (std::vector<double>{1, 2}));
  EXPECT_DOUBLE_EQ(records[1].values[3], 19.2);
  EXPECT_DOUBLE_EQ(records[1].values[4], 21.9);
  EXPECT_EQ(decoder.statistics().otherFrames, 1u);
}

// A record takes the stream's time only behind a timestamp frame that gives
// one, received on the same connection; else the clock's. The recording
// keeps every frame received and reads back to the same times.
TEST(KissStreamDecoderTest, streamTimesHoldOnlyBehindAReadableStampOfTheSameConnection) {
  const Bytes tm = CountedFrame(1);
  const Bytes text = testsupport::TimestampFrame("2017-07-11 12:34:56.789 UTC;x");
  const Bytes binary = {0x09, 0x00, 0x00, 0x01, 0x8E, 0x0E, 0x1C, 0x76, 0xCA};  // 2024-03-05 10:15:30.250
  const Bytes binary1989 = {0x09, 0x00, 0x00, 0x00, 0x92, 0xF3, 0x97, 0x3B, 0xFF};  // 1989
  const Bytes unreadable = testsupport::TimestampFrame("no time here");
  const Bytes bare = {0x09};
  // The time runs to the first ";", and "UTC" stands behind it.
  const Bytes early = testsupport::TimestampFrame("2017-07-11 12;34 UTC");
  const Bytes end;  // the connection ends here
  const std::string clock = "2026-12-13 03:20:04.000 UTC";
  const std::string t2017 = "2017-07-11 12:34:56.789 UTC", t2024 = "2024-03-05 10:15:30.250 UTC";
  const struct {
    std::vector<Bytes> frames;
    std::vector<std::string> times;  // of the telemetry frames, in order
  } cases[] = {
      {{tm, text, tm, tm, binary, tm}, {clock, t2017, t2017, t2024}},
      {{text, tm, unreadable, tm, tm}, {t2017, clock, clock}},
      {{text, tm, bare, tm}, {t2017, clock}},
      {{binary, tm, binary1989, tm}, {t2024, clock}},
      {{text, tm, end, tm, end, binary, tm}, {t2017, clock, t2024}},
      {{unreadable, tm, text, tm}, {clock, t2017}},
      {{early, tm}, {"2017-07-11 12"}},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    testsupport::TempFolder folder;
    LiveRecording recording;
    ASSERT_TRUE(recording.open((folder / "rec.kss").string())) << recording.error();
    SharedSink live;
    KissStreamDecoder decoder(live, [] { return std::int64_t{1797132004000}; });
    decoder.setRecording(&recording);
    std::uint64_t received = 0, telemetry = 0;
    for (const Bytes& frame : cases[row].frames) {
      if (frame.empty()) {
        decoder.connectionEnded();
        continue;
      }
      decoder.feed(Kiss({frame}));
      ++received;
      telemetry += frame == tm;
    }
    recording.close();
    std::vector<std::string> times;
    for (const TelemetryRecord& record : live.records()) times.push_back(FormatReceptionTime(record.rxTime));
    EXPECT_EQ(times, cases[row].times) << row;
    EXPECT_EQ(decoder.framesRecorded(), received) << row;

    // Every frame is in the recording, the unreadable stamps too, and each
    // telemetry frame behind a stamp of its own time.
    SharedSink reopened;
    ReaderState state;
    const LogReadResult result = LogReader().decodeFile(state, reopened, recording.path());
    EXPECT_EQ(result.statistics.frames, received + telemetry) << row;
    times.clear();
    for (const TelemetryRecord& record : reopened.records()) times.push_back(FormatReceptionTime(record.rxTime));
    EXPECT_EQ(times, cases[row].times) << row;
  }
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
// The observer (the archive of follow) gets every frame but the timestamp
// frames, whole, with the time the recording writes before it, the clock's
// reading where the clock gave it, and its place in the recording: its own
// timestamp frame at recordedAt, the frame itself right behind.
TEST(KissStreamDecoderTest, observerGetsEachFrameWithItsTimeAndPlaceInTheRecording) {
  testsupport::TempFolder folder;
  const std::string path = folder.write("rec.kss", Bytes(100, 0x55));  // a log appended to
  LiveRecording recording;
  ASSERT_TRUE(recording.open(path)) << recording.error();
  SharedSink sink;
  KissStreamDecoder decoder(sink, SteppingClock{});
  decoder.setRecording(&recording);
  struct Seen {
    Bytes frame;
    std::string rxTime;
    std::optional<std::int64_t> clockMs;
    std::uint64_t recordedAt, recordingEnd;
  };
  std::vector<Seen> seen;
  decoder.setFrameObserver([&](const KissStreamDecoder::ReceivedFrame& frame) {
    EXPECT_TRUE(frame.recorded);
    EXPECT_EQ(frame.head.size(), frame.length);
    seen.push_back({{frame.head.begin(), frame.head.end()}, FormatReceptionTime(frame.rxTime),
                    frame.clockMs, frame.recordedAt, frame.recordingEnd});
  });
  const Bytes other = {0x00, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60, 0x03, 0xF0, 0xC0, 0xDB};
  const Bytes binary = {0x09, 0x00, 0x00, 0x01, 0x8E, 0x0E, 0x1C, 0x76, 0xCA};
  const std::vector<Bytes> frames = {CountedFrame(1, true), other, binary, CountedFrame(2),
                                     testsupport::TimestampFrame("no time here"), CountedFrame(3)};
  FeedInPieces(decoder, Kiss(frames), 7);
  recording.close();

  const std::string file = testsupport::ReadFile(path);
  const struct {
    const Bytes& frame;
    const char* rxTime;
    std::optional<std::int64_t> clockMs;
  } expected[] = {
      {frames[0], "2026-12-13 03:20:04.000 UTC", 1797132004000},
      {frames[1], "2026-12-13 03:20:04.250 UTC", 1797132004250},
      {frames[3], "2024-03-05 10:15:30.250 UTC", std::nullopt},
      {frames[5], "2026-12-13 03:20:04.500 UTC", 1797132004500},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].frame, expected[i].frame) << i;
    EXPECT_EQ(seen[i].rxTime, expected[i].rxTime) << i;
    EXPECT_EQ(seen[i].clockMs, expected[i].clockMs) << i;
    const Bytes written = Kiss({testsupport::TimestampFrame(expected[i].rxTime), expected[i].frame});
    const std::string stampAndFrame(written.begin(), written.end());
    ASSERT_LE(seen[i].recordedAt + stampAndFrame.size(), file.size()) << i;
    EXPECT_EQ(file.substr(seen[i].recordedAt, stampAndFrame.size()), stampAndFrame) << i;
    EXPECT_EQ(seen[i].recordingEnd, seen[i].recordedAt + stampAndFrame.size()) << i;
  }
  EXPECT_EQ(seen.back().recordingEnd, file.size());
}

// The observer (the archive of a live reception) gets a frame of 64 KiB
// behind its command byte whole, the longest frame the archive keeps; one
// byte more only as its head and length.
TEST(KissStreamDecoderTest, observerGetsAFrameOf64KiBWhole) {
  SharedSink sink;
  KissStreamDecoder decoder(sink, SteppingClock{});
  std::vector<std::pair<std::size_t, std::size_t>> seen;  // head, length
  decoder.setFrameObserver([&](const KissStreamDecoder::ReceivedFrame& frame) {
    seen.emplace_back(frame.head.size(), frame.length);
  });
  Bytes longest(1 + (64 << 10), 0x41);
  longest[0] = 0x00;
  Bytes longer = longest;
  longer.push_back(0x42);
  FeedInPieces(decoder, Kiss({longest, longer}), 4096);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(longest.size(), longest.size()));
  EXPECT_EQ(seen[1], std::make_pair(longest.size(), longer.size()));
}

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
  // Behind the stamp without a time, the clock takes over again.
  const char* times[] = {"2026-12-13 03:20:04.000 UTC", "2026-12-13 03:20:04.500 UTC",
                         "2024-03-05 10:15:30.250 UTC", "2026-12-13 03:20:04.750 UTC"};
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
  EXPECT_FALSE(missing.append(CountedFrame(1), testsupport::TimeOf("x")));
}

// Only a regular file takes a recording; anything else is refused at once,
// a FIFO too, where an open for writing would wait for a reader.
TEST(LiveRecordingTest, openRefusesWhatIsNotARegularFile) {
  testsupport::TempFolder folder;
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With a reader on the FIFO an open would succeed and send the frames away.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::filesystem::create_directory(folder / "sub");
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {(folder / "sub").string(), "not a regular file (a folder)"},
      {"/dev/null", "not a regular file (a device)"},
  };
  for (const auto& c : cases) {
    LiveRecording recording;
    EXPECT_FALSE(recording.open(c.path)) << c.path;
    EXPECT_EQ(recording.error(), c.error) << c.path;
    EXPECT_FALSE(recording.isOpen()) << c.path;
  }
  ::close(reader);
  // A new file and an existing regular file are taken.
  LiveRecording recording;
  EXPECT_TRUE(recording.open((folder / "new.kss").string())) << recording.error();
  EXPECT_TRUE(recording.open((folder / "new.kss").string())) << recording.error();
}

TEST(LiveRecordingTest, openAppendsToAnExistingLog) {
  testsupport::TempFolder folder;
  const Bytes start = Kiss({CountedFrame(7)});
  const std::string path = folder.write("follow.kss", start);
  LiveRecording recording;
  ASSERT_TRUE(recording.open(path));
  ASSERT_TRUE(recording.append(CountedFrame(8), ReceptionTime::At(1797132004000)));
  recording.close();
  SharedSink sink;
  ReaderState state;
  LogReader().decodeFile(state, sink, path);
  EXPECT_EQ(testsupport::Counters(sink.records()), (std::vector<double>{7, 8}));
  EXPECT_EQ(sink.records()[1].rxTime, "2026-12-13 03:20:04.000 UTC");
}

}  // namespace
}  // namespace quorvex
