#include "decoder/log_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/posix_io.h"
#include "tests/support/frames.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::Escape;
using testsupport::Kiss;
using testsupport::Put;
using testsupport::TelemetryFrame;
using testsupport::TempFolder;
using testsupport::TimestampFrame;

// A telemetry frame whose packet counter (value 0) is n.
Bytes Telemetry(int n, std::size_t length = 108) {
  Bytes frame = TelemetryFrame(length);
  Put(frame, 42, {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)});
  return frame;
}

// Bytes that run through all 256 values, FEND and FESC included.
Bytes Pattern(std::size_t length) {
  Bytes frame(length);
  for (std::size_t i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return frame;
}

// The reader's state and a store, as a program keeps them.
struct LoadState : ReaderState {
  RecordStore records;
};

std::vector<double> PacketCounters(const RecordStore& store) {
  std::vector<double> counters;
  for (int position = 1; position <= store.recordCount(); ++position)
    counters.push_back(store.at(position).values[0]);
  return counters;
}

// What a log that adds nothing must leave as it was.
struct Snapshot {
  explicit Snapshot(const LoadState& state)
      : buffer(state.FrameBuffer),
        frameLength(state.frameLength),
        frameSize(state.frameSize),
        rxTimeText(FormatReceptionTime(state.rxTime)),
        recordCount(state.records.recordCount()),
        firstRecordTag(state.records.at(1).tagText) {}
  bool operator==(const Snapshot&) const = default;

  FrameBytes buffer;
  std::int16_t frameLength;
  std::size_t frameSize;
  std::string rxTimeText;
  std::int32_t recordCount;
  std::string firstRecordTag;
};

// A state that has read one telemetry frame and one short frame already.
void Prime(LoadState& state) {
  state.rxTime = testsupport::TimeOf("older 09:00 UTC");
  Bytes frame = Telemetry(1);
  Put(frame, 100, {'O', 'L', 'D', '!'});
  state.storeFrame(frame);
  state.records.at(state.records.AppendRecord()).tagText = "OLD!";
  state.storeFrame(Bytes{0x00, 0x41, 0x42});
}

class LogReaderTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    return folder_.write(name, bytes);
  }

  TempFolder folder_;
  const std::filesystem::path& dir_ = folder_.path();
};

TEST_F(LogReaderTest, logWithoutFramesChangesNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"no FEND", {0x41, 0x42, 0x00, 0xDB, 0xDC}},
      {"stray bytes and two FENDs", {0x41, 0xC0, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadState state;
    Prime(state);
    const Snapshot before(state);
    const LogReadResult result = DecodeLogFile(state, state.records, Write("log.kss", c.bytes));
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.statistics.bytes, c.bytes.size());
    EXPECT_EQ(result.statistics.frames, 0u);
    EXPECT_TRUE(Snapshot(state) == before);

    LoadState inMemory;
    Prime(inMemory);
    StoreSink sink(inMemory.records);
    LogReader reader;
    EXPECT_EQ(reader.decodeBytes(inMemory, sink, c.bytes).statistics.frames, 0u);
    EXPECT_TRUE(Snapshot(inMemory) == before);
  }
}

TEST_F(LogReaderTest, frameOverwritesOnlyThePositionsItCovers) {
  LoadState state;
  DecodeLogFile(state, state.records, Write("a.kss", {0xC0, 0xAA, 0xBB, 0xCC, 0xDD, 0xC0}));
  const LogReadResult result = DecodeLogFile(state, state.records, Write("b.kss", {0xC0, 0x00, 0x41, 0xC0}));
  EXPECT_EQ(result.statistics.frames, 1u);
  EXPECT_EQ(result.statistics.otherFrames, 1u);
  EXPECT_EQ(state.frameLength, 2);
  EXPECT_EQ(state.b(1), 0x00);
  EXPECT_EQ(state.b(2), 0x41);
  EXPECT_EQ(state.b(3), 0xCC);  // left by the older frame
  EXPECT_EQ(state.b(4), 0xDD);
  EXPECT_EQ(state.b(5), 0x00);  // never reached by a frame
}

TEST_F(LogReaderTest, escapesAreUndoneBeforeTheFrameIsStored) {
  LoadState state;
  DecodeLogFile(state, state.records, Write("log.kss", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));
  EXPECT_EQ(state.frameLength, 3);
  EXPECT_EQ(state.b(1), 0x00);
  EXPECT_EQ(state.b(2), 0xC0);
  EXPECT_EQ(state.b(3), 0xDB);
}

// FrameBuffer keeps a frame's first 512 bytes and nothing more is held;
// frameLength gives up beyond 32,767 bytes. A frame of a few megabytes runs
// over several of the reader's chunks, its escapes split at their edges.
TEST_F(LogReaderTest, longFramesKeepTheirFirst512BytesAndTheirLength) {
  struct Case {
    std::size_t length;
    std::int16_t frameLength;
  };
  for (const Case c : {Case{513, 513}, Case{600, 600}, Case{32767, 32767}, Case{40000, 0},
                       Case{3'000'000, 0}}) {
    SCOPED_TRACE(c.length);
    LoadState state;
    Bytes frame = TelemetryFrame(c.length);
    const Bytes tail = Pattern(c.length - 17);
    std::copy(tail.begin(), tail.end(), frame.begin() + 17);
    const LogReadResult result = DecodeLogFile(state, state.records, Write("log.kss", Kiss({frame})));
    EXPECT_EQ(result.statistics.records, 1u);
    EXPECT_EQ(state.frameLength, c.frameLength);
    EXPECT_EQ(state.frameSize, c.length);
    EXPECT_TRUE(std::equal(state.FrameBuffer.begin(), state.FrameBuffer.end(), frame.begin()));
    EXPECT_EQ(state.records.at(1).values[0], frame[41] + 256 * frame[42]);

    // A short frame after it overwrites only its own two positions.
    DecodeLogFile(state, state.records, Write("log.kss", Kiss({{0x00, 0x41}})));
    EXPECT_EQ(state.frameSize, 2u);
    EXPECT_EQ(state.b(2), 0x41);
    EXPECT_EQ(state.b(3), frame[2]);
  }
}

struct FramingCase {
  const char* name;
  Bytes bytes;
  std::vector<double> counters;
};

TEST_F(LogReaderTest, everyFendEndsAFrame) {
  const Bytes t1 = Escape(Telemetry(1));
  const Bytes t2 = Escape(Telemetry(0xC0));  // an escaped counter
  const Bytes t3 = Escape(Telemetry(0xDBC0));
  const Bytes fend = {0xC0};
  const std::vector<FramingCase> cases = {
      {"shared FENDs", Concat({fend, t1, fend, t2, fend, t3, fend}), {1, 0xC0, 0xDBC0}},
      {"own FENDs", Concat({fend, t1, fend, fend, t2, fend}), {1, 0xC0}},
      {"stray bytes ahead", Concat({{0x41, 0x42}, fend, t1, fend, fend, t2, fend}), {1, 0xC0}},
      {"frame without opening FEND is stray", Concat({t1, fend, t2, fend}), {0xC0}},
      {"last frame cut off", Concat({fend, t1, fend, t2}), {1, 0xC0}},
      {"lone FEND after the last frame", Concat({fend, t1, fend, fend}), {1}},
      {"FENDs only", {0xC0, 0xC0, 0xC0}, {}},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadState state;
    const LogReadResult result = DecodeLogFile(state, state.records, Write("log.kss", c.bytes));
    EXPECT_EQ(PacketCounters(state.records), c.counters);
    EXPECT_EQ(result.statistics.frames, c.counters.size());
    EXPECT_EQ(result.statistics.records, c.counters.size());

    // The same log held in memory reads the same.
    LoadState fromMemory;
    StoreSink sink(fromMemory.records);
    LogReader reader;
    const LogReadResult memoryResult = reader.decodeBytes(fromMemory, sink, c.bytes);
    EXPECT_EQ(PacketCounters(fromMemory.records), c.counters);
    EXPECT_EQ(memoryResult.statistics.frames, result.statistics.frames);
    EXPECT_EQ(fromMemory.frameSize, state.frameSize);
    EXPECT_TRUE(fromMemory.FrameBuffer == state.FrameBuffer);
  }
}

TEST_F(LogReaderTest, statisticsCountEveryKindOfFrame) {
  LoadState state;
  const LogReadResult result = DecodeLogFile(
      state, state.records,
      Write("log.kss", Kiss({Telemetry(1), TimestampFrame("10:20 UTC;1"), Telemetry(2),
                             Telemetry(3, 50), Bytes{0x00, 0x41}, TimestampFrame("10:25 utc"),
                             Telemetry(4), TimestampFrame("10:30 UTC")})));
  const LogStatistics& s = result.statistics;
  EXPECT_EQ(s.frames, 8u);
  EXPECT_EQ(s.timestampFrames, 3u);
  EXPECT_EQ(s.records, 3u);
  EXPECT_EQ(s.shortFrames, 1u);
  EXPECT_EQ(s.otherFrames, 1u);
  EXPECT_EQ(s.recordsNotStored, 0u);
  EXPECT_EQ(s.firstRxTime, "10:20 UTC");
  EXPECT_EQ(s.lastRxTime, "10:30 UTC");

  EXPECT_EQ(PacketCounters(state.records), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(state.records.at(1).rxTime, "");
  EXPECT_EQ(state.records.at(2).rxTime, "10:20 UTC");
  EXPECT_EQ(state.records.at(3).rxTime, "");
  EXPECT_EQ(state.rxTime, "10:30 UTC");
}

// Nothing of the reader's state is reset between the logs of a set.
TEST_F(LogReaderTest, secondLogContinuesWhereTheFirstLeftOff) {
  LoadState state;
  Bytes longFrame = Telemetry(1, 300);
  std::fill(longFrame.begin() + 108, longFrame.end(), 0x5A);
  DecodeLogFile(state, state.records, Write("a.kss", Kiss({TimestampFrame("11.07.2017 10:20 UTC;x"), longFrame})));

  const Bytes other(20, 0x11);
  DecodeLogFile(state, state.records, Write("b.kss", Kiss({Telemetry(2), other})));

  ASSERT_EQ(state.records.recordCount(), 2);
  EXPECT_EQ(state.records.at(2).rxTime, "11.07.2017 10:20 UTC");
  EXPECT_EQ(state.records.at(2).values[0], 2);
  EXPECT_EQ(state.frameLength, 20);
  for (int p = 1; p <= 20; ++p) EXPECT_EQ(state.b(p), 0x11) << p;
  EXPECT_EQ(state.b(42), 2);  // from the second log's telemetry frame
  for (int p = 109; p <= 300; ++p) EXPECT_EQ(state.b(p), 0x5A) << p;
  EXPECT_EQ(state.b(301), 0);
}

// Frames are interpreted where the reader finds them, and FrameBuffer is
// brought up to date only at the end of each window; it must then hold what
// copying every frame in turn would have left: each position from the
// latest frame that covers it, escapes undone. Each log is read whole, from
// memory, and placed across the edge of the reader's first window.
TEST_F(LogReaderTest, frameBufferHoldsWhatEveryFrameInTurnLeaves) {
  auto fill = [](std::size_t length, std::uint8_t byte) { return Bytes(length, byte); };
  std::vector<Bytes> falling;  // 512 frames, each a byte shorter than the one before
  for (std::size_t length = 512; length >= 1; --length)
    falling.push_back(fill(length, static_cast<std::uint8_t>(length)));
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // unescaped
    Bytes log;                  // the log, where it is not Kiss(frames)
  };
  const std::vector<Case> cases = {
      {"shorter frames after a longer one", {fill(300, 0x11), fill(100, 0x22), fill(20, 0x33)}, {}},
      {"escaped frames show under shorter ones",
       {Pattern(400), fill(52, 0x44), Pattern(108), fill(52, 0x55)}, {}},
      {"a longer frame hides those before it",
       {fill(50, 0x11), Pattern(200), fill(600, 0x66), fill(10, 0x77)}, {}},
      {"frames of one length", {Pattern(108), fill(108, 0x77), Pattern(108)}, {}},
      {"beyond 512 bytes, then shorter with escapes", {Pattern(700), Pattern(300), fill(20, 0x11)}, {}},
      {"each frame shorter than the one before", falling, {}},
      {"broken escapes",
       {{0x41, 0xDB, 0x42, 0x43}, {0x44, 0xDB}},
       {0xC0, 0x41, 0xDB, 0x42, 0x43, 0xC0, 0x44, 0xDB, 0xC0}},
  };
  // FrameBuffer after `frames`, each copied in turn over `buffer`.
  auto overlay = [](FrameBytes buffer, const std::vector<Bytes>& frames) {
    for (const Bytes& frame : frames)
      std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), kFrameBufferSize), buffer.begin());
    return buffer;
  };
  // Timestamp frames of 100 bytes, up to a few bytes short of the first
  // window's end.
  const Bytes fillerFrame = TimestampFrame(std::string(98, 'x'));
  const Bytes filler = Kiss({fillerFrame});
  const std::size_t fillerCount = (LogReader::kWindowSize - 64) / filler.size();
  Bytes fillers;
  for (std::size_t i = 0; i < fillerCount; ++i) fillers.insert(fillers.end(), filler.begin(), filler.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameBytes expected = overlay({}, c.frames);
    const Bytes log = c.log.empty() ? Kiss(c.frames) : c.log;

    LoadState state;
    const LogReadResult result = DecodeLogFile(state, state.records, Write("log.kss", log));
    EXPECT_EQ(result.statistics.frames, c.frames.size());
    EXPECT_EQ(state.frameSize, c.frames.back().size());
    EXPECT_TRUE(state.FrameBuffer == expected);

    LoadState inMemory;
    StoreSink sink(inMemory.records);
    LogReader reader;
    reader.decodeBytes(inMemory, sink, log);
    EXPECT_TRUE(inMemory.FrameBuffer == expected);

    // After the fillers, the case's frames lie across the window's edge.
    const FrameBytes expectedAfterFillers = overlay(overlay({}, {fillerFrame}), c.frames);
    LoadState acrossWindows;
    const LogReadResult across = DecodeLogFile(acrossWindows, acrossWindows.records,
                                               Write("long.kss", Concat({fillers, log})));
    EXPECT_EQ(across.statistics.frames, fillerCount + c.frames.size());
    EXPECT_TRUE(acrossWindows.FrameBuffer == expectedAfterFillers);
  }
}

// While a telemetry frame is handed to a sink, every FrameBuffer position
// reads through b() as copying every frame in turn would have left it:
// positions beyond the frame from the newest frame that reached them, also
// where that frame had escapes, was longer than 512 bytes or lay in the
// window before.
TEST_F(LogReaderTest, aSinkReadsEveryPositionAsTheFramesInTurnLeftIt) {
  // Records b(1) to b(512) at each telemetry frame.
  struct PositionsSink : RecordSink {
    std::vector<FrameBytes> seen;
    TelemetryRecord record;
    TelemetryRecord* AppendRecord() override { return &record; }
    bool takeTelemetryFrame(const ReaderState& state) override {
      FrameBytes bytes{};
      for (int position = 1; position <= kFrameBufferSize; ++position)
        bytes[static_cast<std::size_t>(position - 1)] = state.b(position);
      seen.push_back(bytes);
      return true;
    }
  };
  const std::vector<Bytes> frames = {Pattern(700), Telemetry(1), Pattern(300), Telemetry(2, 200),
                                     Telemetry(3), TimestampFrame("2017-07-11 12:34:56.789 UTC"),
                                     Telemetry(4)};
  std::vector<FrameBytes> expected;
  FrameBytes buffer{};
  for (const Bytes& frame : frames) {
    std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), kFrameBufferSize), buffer.begin());
    if (frame == Telemetry(1) || frame == Telemetry(2, 200) || frame == Telemetry(3) ||
        frame == Telemetry(4))
      expected.push_back(buffer);
  }
  const Bytes log = Kiss(frames);
  // The same frames after timestamp frames that end a few bytes short of
  // the first window, so that they lie across its edge.
  const Bytes filler = Kiss({TimestampFrame(std::string(98, 'x'))});
  Bytes fillers;
  while (fillers.size() + filler.size() < LogReader::kWindowSize - 64)
    fillers.insert(fillers.end(), filler.begin(), filler.end());
  for (const Bytes& bytes : {log, Concat({fillers, log})}) {
    SCOPED_TRACE(bytes.size());
    PositionsSink fromFile;
    ReaderState fileState;
    LogReader().decodeFile(fileState, fromFile, Write("log.kss", bytes));
    PositionsSink fromMemory;
    ReaderState memoryState;
    LogReader().decodeBytes(memoryState, fromMemory, bytes);
    for (const PositionsSink* sink : {&fromFile, &fromMemory}) {
      ASSERT_EQ(sink->seen.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(sink->seen[i] == expected[i]) << "telemetry frame " << i + 1;
    }
  }
}

// A load of 120 records, then a load of 80 into the same store.
TEST_F(LogReaderTest, secondLoadLeavesNoRecordOfTheFirstBehind) {
  LoadState state;
  std::vector<Bytes> first = {TimestampFrame("load 1 UTC")};
  for (int n = 1; n <= 120; ++n) {
    Bytes frame = Telemetry(n);
    Put(frame, 100, {'O', 'L', 'D', static_cast<std::uint8_t>(n)});
    first.push_back(frame);
  }
  state.records.ClearRecordStore();
  DecodeLogFile(state, state.records, Write("first.kss", Kiss(first)));
  ASSERT_EQ(state.records.recordCount(), 120);

  std::vector<Bytes> second = {TimestampFrame("load 2 UTC")};
  for (int n = 1; n <= 80; ++n) {
    Bytes frame = Telemetry(1000 + n);
    Put(frame, 9, {0xAC, 0xAE, 0xB0, 0xB2, 0xB4});  // V W X Y Z
    Put(frame, 100, {'N', 'E', 'W', '!'});
    second.push_back(frame);
  }
  state.records.ClearRecordStore();
  DecodeLogFile(state, state.records, Write("second.kss", Kiss(second)));

  ASSERT_EQ(state.records.recordCount(), 80);
  for (int p = 1; p <= 80; ++p) {
    SCOPED_TRACE(p);
    const TelemetryRecord& record = state.records.at(p);
    EXPECT_EQ(record.rxTime, "load 2 UTC");
    EXPECT_EQ(record.addressText, "VWXYZ -> QQ5XYZ");
    EXPECT_EQ(record.tagText, "NEW!");
    EXPECT_EQ(record.values[0], 1000 + p);
  }
  for (int p = 81; p <= 120; ++p) EXPECT_TRUE(state.records.at(p).empty()) << p;
}

TEST_F(LogReaderTest, telemetryBeyondTenThousandRecordsIsCountedNotStored) {
  std::vector<Bytes> frames = {TimestampFrame("a UTC")};
  for (int n = 1; n <= kRecordCapacity + 3; ++n) frames.push_back(Telemetry(n));
  frames.push_back(TimestampFrame("b UTC"));
  frames.push_back(Telemetry(20001));
  frames.push_back(Telemetry(20002));
  const Bytes log = Kiss(frames);
  ASSERT_GT(log.size(), std::size_t{1} << 20);  // more than one read of the reader

  LoadState state;
  const LogReadResult result = DecodeLogFile(state, state.records, Write("big.kss", log));
  EXPECT_EQ(result.statistics.records, static_cast<std::uint64_t>(kRecordCapacity));
  EXPECT_EQ(result.statistics.recordsNotStored, 5u);
  EXPECT_EQ(result.statistics.timestampFrames, 2u);
  EXPECT_EQ(result.statistics.bytes, log.size());
  ASSERT_EQ(state.records.recordCount(), kRecordCapacity);
  for (int p = 1; p <= kRecordCapacity; ++p) ASSERT_EQ(state.records.at(p).values[0], p);
  EXPECT_EQ(state.records.at(kRecordCapacity).rxTime, "a UTC");
  EXPECT_EQ(state.rxTime, "b UTC");  // timestamp frames still count

  // A further log of the same load adds nothing either.
  const LogReadResult more =
      DecodeLogFile(state, state.records, Write("more.kss", Kiss({Telemetry(30001), Telemetry(30002)})));
  EXPECT_EQ(more.statistics.records, 0u);
  EXPECT_EQ(more.statistics.recordsNotStored, 2u);
  EXPECT_EQ(state.records.recordCount(), kRecordCapacity);
  EXPECT_EQ(state.records.at(kRecordCapacity).values[0], kRecordCapacity);
}

TEST_F(LogReaderTest, logThatCannotBeOpenedLeavesTheStateUnchanged) {
  const std::string file = Write("plain.kss", Kiss({Telemetry(5)}));
  const std::vector<std::string> paths = {(dir_ / "missing.kss").string(), dir_.string(),
                                          file + "/inside.kss", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    LoadState state;
    Prime(state);
    const Snapshot before(state);
    const LogReadResult result = DecodeLogFile(state, state.records, path);
    EXPECT_FALSE(result.opened);
    EXPECT_NE(result.error, "");
    EXPECT_EQ(result.statistics.frames, 0u);
    EXPECT_TRUE(Snapshot(state) == before);
  }
}

TEST_F(LogReaderTest, progressReportsTheBytesReadUpToTheWholeLog) {
  const Bytes log = Kiss({Telemetry(1), Telemetry(2)});
  const std::string path = Write("log.kss", log);
  std::vector<std::uint64_t> reports;
  LoadState state;
  StoreSink sink(state.records);
  LogReader reader;
  const LogReadResult result =
      reader.decodeFile(state, sink, path, [&](std::uint64_t bytes) { reports.push_back(bytes); });
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), log.size());
  EXPECT_EQ(result.statistics.records, 2u);

  // The same reader reads further logs, each from its start: the bytes ahead
  // of a log's first FEND are stray, also where the log before ended in a FEND.
  reader.decodeFile(state, sink, Write("open.kss", Concat({Kiss({Telemetry(3)}), {0xC0}})));
  reader.decodeFile(state, sink,
                    Write("next.kss", Concat({Escape(Telemetry(9)), Kiss({Telemetry(4)})})));
  EXPECT_EQ(PacketCounters(state.records), (std::vector<double>{1, 2, 3, 4}));
}

// A range of a log split into frames: every frame whole or cut to the kept
// bytes, at the offset where it begins, also where it runs across reads and
// mapped windows or is longer than one; a range ends its last frame.
TEST_F(LogReaderTest, splitRangeGivesEveryFrameWithWhereItBegins) {
  struct Placed {
    std::uint64_t offset;
    std::size_t length;
    Bytes head;
    bool operator==(const Placed&) const = default;
  };
  constexpr std::size_t kKeep = 100;
  const std::size_t lengths[] = {3, 200, 70000, LogReader::kChunkSize + 1000, 1};
  Bytes log = {0x41, 0x42};  // stray bytes ahead of the first FEND
  std::vector<Placed> frames;
  for (std::size_t i = 0; log.size() < LogReader::kWindowSize + 2 * LogReader::kChunkSize; ++i) {
    const Bytes frame = Pattern(lengths[i % std::size(lengths)] + i);
    log.push_back(0xC0);
    if (i % 3 == 0) log.push_back(0xC0);  // an empty frame between two
    frames.push_back({log.size(), frame.size(),
                      Bytes(frame.begin(), frame.begin() + std::min(kKeep, frame.size()))});
    const Bytes escaped = Escape(frame);
    log.insert(log.end(), escaped.begin(), escaped.end());
  }
  log.push_back(0xC0);
  const std::string path = Write("log.kss", log);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());

  const struct {
    std::size_t first, end;  // frames [first, end)
    bool toTheLogEnd;
  } cases[] = {{0, frames.size(), true}, {3, 9, false}, {4, frames.size(), true}, {2, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // From a frame's opening FEND up to the FEND that ends its last frame.
    const std::uint64_t from = c.first == 0 ? 0 : frames[c.first].offset - 1;
    const std::uint64_t to = c.toTheLogEnd ? UINT64_MAX : frames[c.end].offset - 1;
    std::vector<Placed> split;
    LogReader reader;
    const LogReadResult result = reader.splitRange(
        fd.get(), from, to, kKeep, [&](const KissFrame& frame, std::uint64_t offset) {
          split.push_back(
              {offset, frame.length(), Bytes(frame.head().begin(), frame.head().end())});
        });
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.statistics.bytes, std::min<std::uint64_t>(to, log.size()) - from);
    EXPECT_TRUE(split == std::vector<Placed>(frames.begin() + static_cast<std::ptrdiff_t>(c.first),
                                             frames.begin() + static_cast<std::ptrdiff_t>(c.end)));
  }
}

}  // namespace
}  // namespace quorvex
