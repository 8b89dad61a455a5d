#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reception_times.h"
#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "tests/support/log_statistics.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ExpectSameStatistics;

class DropSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &scratch_; }

 private:
  TelemetryRecord scratch_;
};

// Writes `log` to `path`; call through ASSERT_NO_FATAL_FAILURE.
void WriteLog(const std::string& path, const Bytes& log) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(log.data(), 1, log.size(), file), log.size());
  std::fclose(file);
}

// Counting `path` on one thread and on two gives `decoded`, the statistics
// of decoding it.
void ExpectCountedAsDecoded(LogReader& reader, const std::string& path,
                            const LogStatistics& decoded) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const LogReadResult counted = reader.countFile(path, {}, threads, 1);
    EXPECT_EQ(counted.error, "");
    ExpectSameStatistics(counted.statistics, decoded);
  }
}

void AppendEscaped(Bytes& log, const Bytes& frame) {
  for (std::uint8_t byte : frame) {
    if (byte == 0xC0) {
      log.push_back(0xDB);
      log.push_back(0xDC);
    } else if (byte == 0xDB) {
      log.push_back(0xDB);
      log.push_back(0xDD);
    } else {
      log.push_back(byte);
    }
  }
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A log of several megabytes, so frames straddle the reader's chunks, with
// every kind of frame and the timestamp texts that are easy to take wrong:
// escaped bytes inside the time, no "UTC", ";" first, binary times, a frame beyond 32,767
// bytes, "UTC" only after position 512, and a frame cut off at the end.
Bytes AwkwardLog(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  Bytes log = {0x42, 0x09, 0x00};  // stray bytes ahead of the first FEND
  const Bytes telemetry = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE3};
  int minute = 0;
  if (seed % 2 == 1) {  // a first time in a frame too long to hold one
    log.push_back(0xC0);
    Bytes frame = Text("\x09" "2017-07-11 09:00:00.000 UTC;");
    frame.resize(seed == 1 ? 32768 : 70000, 'z');
    AppendEscaped(log, frame);
  }
  // 2017-07-11 08:00:00.000 UTC as a binary time of exactly 9 bytes.
  const Bytes binaryTime = {0x09, 0x00, 0x00, 0x01, 0x5D, 0x30, 0xA9, 0x7C, 0x00};
  if (seed == 3) {  // the set's first time is a binary one
    log.push_back(0xC0);
    AppendEscaped(log, binaryTime);
  }
  while (log.size() < (5u << 20)) {
    log.push_back(0xC0);
    Bytes frame;
    switch (pick(12)) {
      case 0:
      case 1:
      case 2: {
        frame = Text("\x09" "2017-07-11 10:" + std::to_string(10 + minute++ % 50) + ":00.000 UTC;");
        if (pick(4) == 0) frame.insert(frame.begin() + 5, 0xC0);  // escaped inside the text
        if (pick(4) == 0) frame.push_back(0xDB);
        frame.push_back(0x0D);
        break;
      }
      case 3:
        if (pick(3) == 0) {
          // A binary time as gr-satellites and SatNOGS write it: 2017-07-11
          // from 00:00 UTC on in whole seconds, now and then one before 1990.
          const std::uint64_t ms = pick(8) == 0 ? 5 : 1499731200000ull + pick(86400) * 1000ull;
          frame = {0x09};
          for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<std::uint8_t>(ms >> shift));
        } else {
          frame = Text(pick(2) == 0 ? "\x09no time here\r" : "\x09;UTC\r");
        }
        break;
      case 4:
        if (pick(50) == 0) {
          frame = Text("\x09" "2017-07-11 11:00:00.000 UTC;");
          frame.resize(pick(2) == 0 ? 32768 : 32767, 'x');  // beyond or within 32,767 bytes
        } else if (pick(20) == 0) {
          frame = Bytes(600, 'y');
          frame[0] = 0x09;
          frame[520] = 'U', frame[521] = 'T', frame[522] = 'C';
        } else {
          frame = {0x09};
        }
        break;
      default:
        frame = telemetry;
        frame.resize(pick(3) == 0 ? pick(120) + 1 : 108 + pick(200));
        for (std::size_t i = 8; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(random());
        if (pick(5) == 0) frame[pick(8)] ^= static_cast<std::uint8_t>(1 + pick(255));
        break;
    }
    AppendEscaped(log, frame);
  }
  log.push_back(0xC0);
  if (seed % 2 == 0) {
    // The last time lies early in a chunk that later reads overwrite.
    AppendEscaped(log, Text("\x09" "2017-07-11 23:00:00.000 UTC;last\r"));
    const std::size_t tailEnd = log.size() + (3u << 19);
    while (log.size() < tailEnd) {
      log.push_back(0xC0);
      Bytes frame = telemetry;
      frame.resize(108, 0x55);
      AppendEscaped(log, frame);
    }
    log.push_back(0xC0);
    AppendEscaped(log, telemetry);  // cut off: no closing FEND
  } else if (seed == 3) {
    AppendEscaped(log, binaryTime);  // the last time, binary, with no closing FEND
  } else {
    AppendEscaped(log, Text("\x09" "2017-07-11 23:59:59.999 UTC;cut"));  // no closing FEND
  }
  return log;
}

// Counting without interpreting gives the statistics that decoding gives,
// log by log and over a set.
TEST(LogCountTest, countingGivesTheStatisticsOfDecoding) {
  std::vector<std::string> paths;
  for (unsigned seed : {1u, 2u, 3u}) {
    const Bytes log = AwkwardLog(seed);
    paths.push_back(::testing::TempDir() + "log_count_test_" + std::to_string(seed) + ".kss");
    ASSERT_NO_FATAL_FAILURE(WriteLog(paths.back(), log));
  }
  LogReader reader;
  for (const std::string& path : paths) {
    ReaderState state;
    DropSink sink;
    const LogReadResult decoded = reader.decodeFile(state, sink, path);
    const LogReadResult counted = reader.countFile(path);
    ASSERT_TRUE(counted.opened);
    EXPECT_GT(decoded.statistics.records, 1000u);
    EXPECT_GT(decoded.statistics.shortFrames, 10u);
    EXPECT_TRUE(decoded.statistics.lastRxTime.known());
    ExpectSameStatistics(counted.statistics, decoded.statistics);
    // In two halves on two threads, split wherever the log allows.
    for (std::uint64_t splitBytes : {std::uint64_t{1}, std::uint64_t{4} << 20}) {
      std::uint64_t lastProgress = 0;
      const LogReadResult halves = reader.countFile(
          path, [&](std::uint64_t bytes) { lastProgress = bytes; }, 2, splitBytes);
      ASSERT_TRUE(halves.opened);
      EXPECT_EQ(halves.error, "");
      EXPECT_EQ(lastProgress, decoded.statistics.bytes);
      ExpectSameStatistics(halves.statistics, decoded.statistics);
    }
  }
  ReaderState state;
  DropSink sink;
  const LogSetResult decoded = DecodeLogSet(paths, state, sink);
  std::vector<std::string> countedPaths;
  LogSetCallbacks callbacks;
  callbacks.beforeLog = [&](const std::string& path) {
    countedPaths.push_back(path);
    return true;
  };
  const LogSetResult counted = CountLogSet(paths, callbacks);
  EXPECT_EQ(counted.logsDecoded, 3u);
  EXPECT_EQ(countedPaths, paths);
  ExpectSameStatistics(counted.statistics, decoded.statistics);
  for (const std::string& path : paths) std::remove(path.c_str());
}

// Keeps every record it is handed, the second half's apart until they are
// joined behind the first's.
class KeepSink : public SplitRecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  RecordSink& secondHalf(std::uint64_t) override {
    second = std::make_unique<KeepSink>();
    return *second;
  }
  void joinHalves() override {
    secondHalfRecords = second->records.size();
    records.insert(records.end(), second->records.begin(), second->records.end());
    second.reset();
  }

  std::deque<TelemetryRecord> records;
  std::unique_ptr<KeepSink> second;
  std::size_t secondHalfRecords = 0;
};

// Decoding in two halves at once gives the records, statistics and final
// state of one pass: the cut before a timestamp frame leaves no record
// without the time one pass gives it, among times without "UTC", binary
// times and frames too long to hold one.
TEST(LogCountTest, decodingInHalvesGivesTheRecordsOfOnePass) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Bytes log = AwkwardLog(seed);
    const std::string path = ::testing::TempDir() + "log_halves_test_" + std::to_string(seed) + ".kss";
    ASSERT_NO_FATAL_FAILURE(WriteLog(path, log));
    LogReader reader;
    ReaderState onePassState;
    onePassState.rxTime = testsupport::TimeOf("2017-07-10 00:00:00.000 UTC");  // carried from a log before
    KeepSink onePass;
    const LogReadResult decoded = reader.decodeFile(onePassState, onePass, path);
    ReaderState state;
    state.rxTime = testsupport::TimeOf("2017-07-10 00:00:00.000 UTC");
    KeepSink halves;
    std::uint64_t lastProgress = 0;
    const LogReadResult split = reader.decodeFile(
        state, halves, path, [&](std::uint64_t bytes) { lastProgress = bytes; }, 2, 1);
    EXPECT_EQ(split.error, "");
    EXPECT_GT(halves.secondHalfRecords, 1000u);  // the log was cut
    EXPECT_EQ(lastProgress, log.size());
    ExpectSameStatistics(split.statistics, decoded.statistics);
    ASSERT_EQ(halves.records.size(), onePass.records.size());
    for (std::size_t i = 0; i < onePass.records.size(); ++i) {
      const TelemetryRecord& a = halves.records[i];
      const TelemetryRecord& b = onePass.records[i];
      ASSERT_TRUE(a.rxTime == b.rxTime && a.values == b.values && a.addressText == b.addressText &&
                  a.tagText == b.tagText)
          << "record " << i + 1 << ": " << FormatReceptionTime(a.rxTime) << " against "
          << FormatReceptionTime(b.rxTime);
    }
    EXPECT_EQ(state.rxTime, onePassState.rxTime);
    EXPECT_EQ(state.frameSize, onePassState.frameSize);
    std::remove(path.c_str());
  }
}

// Random bytes with every value, thick with FENDs, FESCs and the bytes that
// follow a FESC, and with telemetry prefixes and timestamp commands dropped
// in, so that escapes fall anywhere in a frame's first bytes and lengths
// straddle the shortest telemetry frame; more than one reading window long,
// with stray bytes ahead and a frame cut off at the end.
TEST(LogCountTest, randomBytesAreCountedAsDecoded) {
  const std::string path = ::testing::TempDir() + "log_count_test_random.kss";
  std::mt19937 random(17);
  Bytes log;
  const Bytes prefix = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE5};
  const Bytes time = Text("\x09" "2017-07-11 10:00:00.000 UTC;x");
  while (log.size() < LogReader::kWindowSize + (3u << 20)) {
    switch (random() % 8) {
      case 0:
        log.push_back(static_cast<std::uint8_t>(0xC0 + (random() % 4 == 0 ? 0x1B : 0)));
        break;
      case 1:
        log.push_back(static_cast<std::uint8_t>(0xDB + random() % 3));
        break;
      case 2:
        if (random() % 8 == 0) {
          log.push_back(0xC0);
          log.insert(log.end(), prefix.begin(), prefix.end());
          log.resize(log.size() + 90 + random() % 30, 0x41);
        } else if (random() % 8 == 0) {
          log.push_back(0xC0);
          log.insert(log.end(), time.begin(), time.end());
        }
        break;
      default:
        log.push_back(static_cast<std::uint8_t>(random()));
        break;
    }
  }
  ASSERT_NO_FATAL_FAILURE(WriteLog(path, log));
  LogReader reader;
  ReaderState state;
  DropSink sink;
  const LogReadResult decoded = reader.decodeFile(state, sink, path);
  EXPECT_GT(decoded.statistics.records, 1000u);
  EXPECT_GT(decoded.statistics.shortFrames, 1000u);
  EXPECT_GT(decoded.statistics.timestampFrames, 1000u);
  ExpectCountedAsDecoded(reader, path, decoded.statistics);
  std::remove(path.c_str());
}

// Two telemetry frames around the cut of a two-thread count (the FEND after
// the first, which is the longer): the first one byte either side of the
// shortest telemetry frame with its escapes at its end, a FESC as its last
// byte included; the second with escapes right behind the cut. A miscount of
// a frame's escapes shows as a record counted short or the other way round.
TEST(LogCountTest, escapesAroundTheCutCountForTheirFrame) {
  const Bytes address = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE5};
  struct CutCase {
    const char* name;
    Bytes tail;    // the first frame's last raw bytes, behind its address and filler
    Bytes second;  // the second frame's raw bytes behind its address
  };
  const std::vector<CutCase> cases = {
      {"escape pair last", {0xDB, 0xDC}, {0xDB, 0xDD, 0x41}},
      {"two escape pairs last", {0xDB, 0xDD, 0xDB, 0xDC}, {0xDB, 0xDC, 0xDB, 0xDC}},
      {"FESC as the last byte", {0x41, 0xDB}, {0xDB}},
      {"broken escape last", {0xDB, 0x41}, {0xDB, 0x42, 0xDB}},
      {"no escape before the cut", {0x41, 0x42}, {0xDB, 0xDC}},
  };
  const std::string path = ::testing::TempDir() + "log_count_test_cut.kss";
  LogReader reader;
  for (const CutCase& c : cases) {
    // The first frame's raw length runs from one byte below the shortest
    // telemetry frame's to one above, counting its escapes.
    for (std::size_t rawLength : {107u, 108u, 109u, 110u, 111u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << rawLength << " raw bytes");
      Bytes log = address;
      log.insert(log.begin(), 0xC0);
      log.resize(1 + rawLength - c.tail.size(), 0x55);
      log.insert(log.end(), c.tail.begin(), c.tail.end());
      log.push_back(0xC0);
      log.insert(log.end(), address.begin(), address.end());
      log.insert(log.end(), c.second.begin(), c.second.end());
      log.push_back(0xC0);
      ASSERT_NO_FATAL_FAILURE(WriteLog(path, log));
      ReaderState state;
      DropSink sink;
      const LogReadResult decoded = reader.decodeFile(state, sink, path);
      ASSERT_EQ(decoded.statistics.frames, 2u);
      ExpectCountedAsDecoded(reader, path, decoded.statistics);
    }
  }
  std::remove(path.c_str());
}

TEST(LogCountTest, aMissingLogIsReportedAsByDecoding) {
  LogReader reader;
  for (int threads : {1, 2}) {
    const LogReadResult counted = reader.countFile("/nonexistent/log.kss", {}, threads, 1);
    EXPECT_FALSE(counted.opened);
    EXPECT_FALSE(counted.error.empty());
    EXPECT_EQ(counted.statistics.frames, 0u);
  }
}

// Logs too small to split, or without a frame end in their second half,
// are counted in one pass whatever the threads.
TEST(LogCountTest, logsThatCannotBeSplitAreCountedWhole) {
  const std::string path = ::testing::TempDir() + "log_count_test_whole.kss";
  for (const Bytes& log : {Bytes{0xC0, 0x09, 'U', 'T', 'C', 0x00, 0xC0, 0x00, 0x01},
                           Bytes{0xC0, 0x09, 'U', 'T', 'C', 0x00, 0x00, 0x00, 0x00, 0x00}}) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(log.data(), 1, log.size(), file);
    std::fclose(file);
    LogReader reader;
    ReaderState state;
    DropSink sink;
    const LogReadResult decoded = reader.decodeFile(state, sink, path);
    const LogReadResult counted = reader.countFile(path, {}, 2, 1);
    ExpectSameStatistics(counted.statistics, decoded.statistics);
    EXPECT_EQ(FormatReceptionTime(counted.statistics.firstRxTime).substr(0, 3), "UTC");
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorvex
