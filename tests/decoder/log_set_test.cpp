#include "decoder/log_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

using Paths = std::vector<std::string>;

TEST(SortLogSet, ordersByNameWithoutRegardToLetterCase) {
  struct Case {
    Paths given;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {{"/logs/b.kss", "/logs/A.kss", "/logs/c.kss"},
       {"/logs/A.kss", "/logs/b.kss", "/logs/c.kss"}},
      {{"/logs/C.KSS", "/logs/a.kss", "/logs/B.kss"},
       {"/logs/a.kss", "/logs/B.kss", "/logs/C.KSS"}},
      {{"/logs/log2.kss", "/logs/LOG10.kss", "/logs/log1.kss"},
       {"/logs/log1.kss", "/logs/LOG10.kss", "/logs/log2.kss"}},
      {{"/logs/ab.kss", "/logs/a.kss", "/logs/AB"}, {"/logs/a.kss", "/logs/AB", "/logs/ab.kss"}},
      // Names that differ only in case keep the order they were given in.
      {{"/logs/x.KSS", "/logs/X.kss", "/logs/a.kss"},
       {"/logs/a.kss", "/logs/x.KSS", "/logs/X.kss"}},
      {{"/logs/X.kss", "/logs/x.KSS"}, {"/logs/X.kss", "/logs/x.KSS"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    Paths paths = c.given;
    SortLogSet(paths);
    EXPECT_EQ(paths, c.expected);
  }
}

// Enough names that a sort which is not stable would reorder equal ones.
TEST(SortLogSet, keepsTheGivenOrderOfNamesEqualButForCase) {
  auto spelling = [](std::string name, int variant) {
    for (std::size_t i = 0; i < 5; ++i)
      if ((variant >> i & 1) != 0) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name;
  };
  Paths given;
  Paths firstGroup;
  Paths secondGroup;
  for (int variant = 0; variant < 32; ++variant) {
    // Each group's spellings in an order of their own, the groups interleaved.
    secondGroup.push_back("/logs/" + spelling("zzzzz.kss", (variant * 7) % 32));
    firstGroup.push_back("/logs/" + spelling("aaaaa.kss", (variant * 13 + 5) % 32));
    given.push_back(secondGroup.back());
    given.push_back(firstGroup.back());
  }
  Paths expected = firstGroup;
  expected.insert(expected.end(), secondGroup.begin(), secondGroup.end());
  SortLogSet(given);
  EXPECT_EQ(given, expected);
}

// ---------------------------------------------------------- decoding a set

using testsupport::Bytes;
using testsupport::Kiss;
using testsupport::Put;
using testsupport::TelemetryFrame;
using testsupport::TimestampFrame;

// A telemetry frame whose packet counter (value 0) is n.
Bytes Telemetry(int n) {
  Bytes frame = TelemetryFrame();
  Put(frame, 42, {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)});
  return frame;
}

// Keeps the packet counter and reception time of every record.
class KeepingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override {
    counters.push_back(record.values[0]);
    times.push_back(FormatReceptionTime(record.rxTime));
  }
  std::vector<double> counters;
  std::vector<std::string> times;

 private:
  TelemetryRecord scratch_;
};

struct SeenLog {
  std::string path;
  bool opened;
  bool failed;
  std::uint64_t records;
  bool operator==(const SeenLog&) const = default;
};

class DecodeLogSetTest : public testing::Test {
 protected:
  // A.kss holds record 1 before its timestamp and record 2 after it; b.kss
  // opens with record 3, which takes the time A.kss left, and c.kss holds
  // record 5 and no timestamp. The missing log sorts between A and b.
  void SetUp() override {
    a_ = folder_.write("A.kss", Kiss({Telemetry(1), TimestampFrame("10:00 UTC"), Telemetry(2)}));
    b_ = folder_.write("b.kss", Kiss({Telemetry(3), TimestampFrame("11:00 UTC;x"), Telemetry(4)}));
    c_ = folder_.write("c.kss", Kiss({Telemetry(5)}));
    missing_ = (folder_ / "Aa-missing.kss").string();
  }

  testsupport::TempFolder folder_;
  std::string a_, b_, c_, missing_;
};

TEST_F(DecodeLogSetTest, decodesInPathOrderCarryingTheReceptionTime) {
  ReaderState state;
  state.rxTime = testsupport::TimeOf("09:00 UTC");  // from an earlier load
  KeepingSink sink;
  std::vector<SeenLog> seen;
  std::vector<std::string> before;
  LogSetCallbacks callbacks;
  callbacks.beforeLog = [&](const std::string& path) {
    before.push_back(path);
    return true;
  };
  callbacks.afterLog = [&](const std::string& path, const LogReadResult& result) {
    seen.push_back({path, result.opened, !result.error.empty(), result.statistics.records});
    return true;
  };
  const LogSetResult set = DecodeLogSet({c_, missing_, b_, a_}, state, sink, callbacks);

  EXPECT_EQ(sink.counters, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sink.times, (std::vector<std::string>{"09:00 UTC", "10:00 UTC", "10:00 UTC",
                                                  "11:00 UTC", "11:00 UTC"}));
  EXPECT_EQ(before, (std::vector<std::string>{a_, missing_, b_, c_}));
  EXPECT_EQ(seen, (std::vector<SeenLog>{{a_, true, false, 2},
                                        {missing_, false, true, 0},
                                        {b_, true, false, 2},
                                        {c_, true, false, 1}}));
  EXPECT_EQ(set.logsDecoded, 4u);
  EXPECT_EQ(set.logsFailed, 1u);
  EXPECT_FALSE(set.stopped);
  EXPECT_EQ(set.statistics.records, 5u);
  EXPECT_EQ(set.statistics.timestampFrames, 2u);
  EXPECT_EQ(state.rxTime, "11:00 UTC");
}

TEST_F(DecodeLogSetTest, callerStopsBetweenLogs) {
  struct Case {
    const char* name;
    bool stopBeforeSecond;  // else after the first
  };
  for (const Case c : {Case{"before the second log", true}, Case{"after the first log", false}}) {
    SCOPED_TRACE(c.name);
    ReaderState state;
    KeepingSink sink;
    int logsSeen = 0;
    LogSetCallbacks callbacks;
    callbacks.beforeLog = [&](const std::string&) { return !(c.stopBeforeSecond && logsSeen == 1); };
    callbacks.afterLog = [&](const std::string&, const LogReadResult&) {
      ++logsSeen;
      return c.stopBeforeSecond;
    };
    const LogSetResult set = DecodeLogSet({b_, c_, a_}, state, sink, callbacks);
    EXPECT_TRUE(set.stopped);
    EXPECT_EQ(set.logsDecoded, 1u);
    EXPECT_EQ(logsSeen, 1);
    EXPECT_EQ(sink.counters, (std::vector<double>{1, 2}));  // A.kss only
  }
}

TEST_F(DecodeLogSetTest, progressCountsTheBytesOfTheWholeSet) {
  ReaderState state;
  KeepingSink sink;
  std::vector<std::uint64_t> reports;
  LogSetCallbacks callbacks;
  callbacks.progress = [&](std::uint64_t bytes) { reports.push_back(bytes); };
  const LogSetResult set = DecodeLogSet({a_, b_, c_}, state, sink, callbacks);
  const std::uint64_t total = std::filesystem::file_size(a_) + std::filesystem::file_size(b_) +
                              std::filesystem::file_size(c_);
  EXPECT_EQ(set.statistics.bytes, total);
  ASSERT_EQ(reports.size(), 3u);  // one read of each small log
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.front(), std::filesystem::file_size(a_));
  EXPECT_EQ(reports.back(), total);

  // Without callbacks the set decodes all the same.
  KeepingSink quiet;
  EXPECT_EQ(DecodeLogSet({c_, a_}, state, quiet).statistics.records, 3u);
  EXPECT_EQ(quiet.counters, (std::vector<double>{1, 2, 5}));
}

// A long log is stopped where the request comes, not at its end: what was
// decoded before stays, and the logs after it are not begun.
TEST_F(DecodeLogSetTest, stopRequestEndsTheSetInsideALog) {
  std::vector<Bytes> frames;
  // Over two of the reader's mapped windows, so that it asks between them.
  while (frames.size() * (Telemetry(0).size() + 2) < 2 * LogReader::kWindowSize + 1000)
    frames.push_back(Telemetry(static_cast<int>(frames.size() % 60000)));
  const std::string big = folder_.write("B-big.kss", Kiss(frames));
  ReaderState state;
  KeepingSink sink;
  int progressReports = 0;
  std::vector<std::string> after;
  LogSetCallbacks callbacks;
  callbacks.progress = [&](std::uint64_t) { ++progressReports; };
  callbacks.stopRequested = [&] { return progressReports >= 1; };
  callbacks.afterLog = [&](const std::string& path, const LogReadResult& result) {
    after.push_back(path);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.error, "");
    return true;
  };
  const LogSetResult set = DecodeLogSet({big, c_}, state, sink, callbacks);
  EXPECT_TRUE(set.stopped);
  EXPECT_EQ(after, (std::vector<std::string>{big}));
  EXPECT_GT(sink.counters.size(), 0u);
  EXPECT_LT(sink.counters.size(), frames.size());
  EXPECT_EQ(set.logsFailed, 0u);
}

// Where only regular files are read, a FIFO without a writer and a device
// are refused at once instead of holding the set for ever.
TEST_F(DecodeLogSetTest, regularFilesOnlyRefusesPipesAndDevicesWithoutWaiting) {
  const std::string fifo = (folder_ / "B-fifo.kss").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ReaderState state;
  KeepingSink sink;
  std::vector<SeenLog> seen;
  LogSetCallbacks callbacks;
  callbacks.regularFilesOnly = true;
  callbacks.afterLog = [&](const std::string& path, const LogReadResult& result) {
    seen.push_back({path, result.opened, result.error == kNotALogFileError, 0});
    return true;
  };
  const LogSetResult set = DecodeLogSet({fifo, "/dev/zero", c_}, state, sink, callbacks);
  EXPECT_EQ(seen, (std::vector<SeenLog>{
                      {"/dev/zero", false, true, 0}, {fifo, false, true, 0}, {c_, true, false, 0}}));
  EXPECT_EQ(set.logsFailed, 2u);
  EXPECT_EQ(sink.counters, (std::vector<double>{5}));
}

TEST(LogPathLess, comparesLettersCaseInsensitively) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const std::vector<Case> cases = {
      {"a", "B", true},    {"B", "a", false},    {"A", "a", false},  {"a", "A", false},
      {"ab", "ABC", true}, {"ABC", "ab", false}, {"", "a", true},    {"a", "", false},
      {"Z", "z", false},   {"y", "Z", true},     {"a1", "A2", true}, {"A2", "a1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(LogPathLess(c.a, c.b), c.less);
  }
}

}  // namespace
}  // namespace quorvex
