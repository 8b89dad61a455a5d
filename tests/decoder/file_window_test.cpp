#include "decoder/file_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_io.h"
#include "decoder/log_reader.h"
#include "tests/support/frames.h"
#include "tests/support/log_statistics.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::ExpectSameStatistics;
using testsupport::TempFolder;

constexpr std::size_t kWindow = LogReader::kWindowSize;

// Everything decoding hands on: the statistics and each record's texts and
// values, bit for bit.
struct Decoded {
  LogStatistics statistics;
  std::string error;
  std::vector<std::string> records;
};

class DigestSink : public RecordSink {
 public:
  explicit DigestSink(std::vector<std::string>& records) : records_(records) {}
  TelemetryRecord* AppendRecord() override {
    if (onAppend) onAppend(records_.size());
    return &record_;
  }
  void recordComplete(const TelemetryRecord& record) override {
    std::string digest = FormatReceptionTime(record.rxTime) + "|" + record.addressText + "|" + record.tagText + "|";
    digest.append(reinterpret_cast<const char*>(record.values.data()),
                  record.values.size() * sizeof(double));
    records_.push_back(digest);
  }
  std::function<void(std::size_t recordsSoFar)> onAppend;

 private:
  std::vector<std::string>& records_;
  TelemetryRecord record_;
};

// The log decoded in memory in one piece, which no window or buffer cuts.
Decoded DecodeInMemory(const Bytes& log) {
  Decoded decoded;
  ReaderState state;
  DigestSink sink(decoded.records);
  decoded.statistics = LogReader().decodeBytes(state, sink, log).statistics;
  return decoded;
}

Decoded DecodePath(const std::string& path, const ProgressCallback& progress = {},
                   std::function<void(std::size_t)> onAppend = {}) {
  Decoded decoded;
  ReaderState state;
  DigestSink sink(decoded.records);
  sink.onAppend = std::move(onAppend);
  const LogReadResult result = LogReader().decodeFile(state, sink, path, progress);
  EXPECT_TRUE(result.opened) << path;
  decoded.statistics = result.statistics;
  decoded.error = result.error;
  return decoded;
}

void ExpectSame(const Decoded& got, const Decoded& expected, const std::string& error = "") {
  EXPECT_EQ(got.error, error);
  ExpectSameStatistics(got.statistics, expected.statistics);
  EXPECT_EQ(got.records.size(), expected.records.size());
  EXPECT_TRUE(got.records == expected.records);
}

// Frames of every kind the reader meets, KISS-encoded one after another:
// timestamp texts, telemetry with random bytes (so escapes), frames of other
// stations, binary times, short telemetry and random junk with every byte
// value.
class LogWriter {
 public:
  explicit LogWriter(unsigned seed) : random_(seed) {}

  void addFrame(Bytes& log) {
    const unsigned kind = random_() % 16;
    Bytes frame;
    if (kind < 6) {
      frame = loggen::TimestampFrame("2017-07-11 10:" + std::to_string(10 + minute_++ % 50) +
                                     ":00.000 UTC;437.5 MHz");
    } else if (kind < 12) {
      loggen::TelemetryFields fields = testsupport::ZeroFields();
      for (std::uint8_t& byte : fields.infoHead) byte = static_cast<std::uint8_t>(random_());
      fields.packetCounter = static_cast<std::uint16_t>(random_());
      fields.voltages[0] = static_cast<std::uint8_t>(random_());
      frame = loggen::TelemetryFrame(fields);
      if (kind == 11) frame.resize(40 + random_() % 60);  // too short
    } else if (kind == 12) {
      frame = loggen::OtherStationFrame("N0CALL", "CQ", "hello");
    } else if (kind == 13) {
      frame = loggen::BinaryTimestampFrame(1499731200000ll + (random_() % 86400) * 1000ll);
    } else {
      frame.resize(1 + random_() % 300);
      for (std::uint8_t& byte : frame) byte = static_cast<std::uint8_t>(random_());
    }
    log.push_back(0xC0);
    loggen::AppendKissEncoded(log, frame);
    log.push_back(0xC0);
  }

  // Frames up to at least `size` bytes.
  void fill(Bytes& log, std::size_t size) {
    while (log.size() < size) addFrame(log);
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  int minute_ = 0;
};

// Frames until `log` ends exactly at `at`, padded with a frame of junk.
void FillTo(LogWriter& writer, Bytes& log, std::size_t at) {
  while (log.size() + 400 < at) writer.addFrame(log);
  log.push_back(0xC0);
  while (log.size() + 1 < at) log.push_back(0x41);
  log.push_back(0xC0);
}

// A log of more than two windows whose window edges fall where they hurt:
// the first edge inside a frame right after its FEND, the second between
// the FESC and the TFEND of an escape pair.
Bytes LogAcrossWindows(unsigned seed) {
  LogWriter writer(seed);
  Bytes log = {0x41, 0xDB, 0x09};  // stray bytes ahead of the first FEND
  FillTo(writer, log, kWindow);    // a FEND as the window's last byte
  writer.fill(log, kWindow + 1000);
  FillTo(writer, log, 2 * kWindow - 40);
  log.push_back(0xC0);
  Bytes frame = loggen::TimestampFrame("2017-07-11 11:00:00.000 UTC;");
  frame.resize(38, 'x');
  log.insert(log.end(), frame.begin(), frame.end());
  log.push_back(0xDB);  // the window's last byte
  log.push_back(0xDC);  // the next window's first
  log.push_back(0xC0);
  writer.fill(log, 2 * kWindow + 300000);
  // Ends in a telemetry frame cut off by the end of the log.
  log.push_back(0xC0);
  const Bytes telemetry = loggen::TelemetryFrame(testsupport::ZeroFields());
  log.insert(log.end(), telemetry.begin(), telemetry.begin() + 50);
  EXPECT_EQ(log[kWindow - 1], 0xC0);
  EXPECT_EQ(log[2 * kWindow - 1], 0xDB);
  return log;
}

// A regular file, a pipe and the log in memory give the same records and
// statistics, wherever the windows and buffers cut the log; counting gives
// the same statistics on one thread and two.
TEST(LogReaderWindows, filesPipesAndMemoryReadAlike) {
  TempFolder folder;
  const Bytes log = LogAcrossWindows(3);
  const std::string path = folder.write("across.kss", log);
  const Decoded expected = DecodeInMemory(log);
  EXPECT_GT(expected.statistics.records, 10000u);
  EXPECT_GT(expected.statistics.otherFrames, 1000u);
  EXPECT_GT(expected.statistics.shortFrames, 1000u);

  ExpectSame(DecodePath(path), expected);

  // Through a FIFO, read as a stream.
  const std::string fifo = (folder / "log.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(log.data(), 1, log.size(), out);
    std::fclose(out);
  });
  const Decoded piped = DecodePath(fifo);
  writer.join();
  ExpectSame(piped, expected);

  LogReader reader;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const LogReadResult counted = reader.countFile(path, {}, threads, 1);
    EXPECT_EQ(counted.error, "");
    ExpectSameStatistics(counted.statistics, expected.statistics);
  }
}

// A log whose size is a whole number of windows: ending with a FEND, and
// ending in a frame cut off by the end of the last window.
TEST(LogReaderWindows, aLogOfWholeWindowsIsReadToItsEnd) {
  TempFolder folder;
  for (bool cutOff : {false, true}) {
    SCOPED_TRACE(cutOff);
    LogWriter writer(5);
    Bytes log;
    FillTo(writer, log, 2 * kWindow);
    if (cutOff) log.back() = 0x09;  // the last frame is a timestamp frame without its FEND
    ASSERT_EQ(log.size(), 2 * kWindow);
    const std::string path = folder.write("whole.kss", log);
    const Decoded expected = DecodeInMemory(log);
    ExpectSame(DecodePath(path), expected);
    for (int threads : {1, 2}) {
      const LogReadResult counted = LogReader().countFile(path, {}, threads, 1);
      ExpectSameStatistics(counted.statistics, expected.statistics);
    }
  }
}

// A log that grows while it is read is read on to its new end; one that
// shrinks between windows ends where it now ends.
TEST(LogReaderWindows, aLogThatGrowsOrShrinksBetweenWindowsEndsWhereItThenEnds) {
  TempFolder folder;
  LogWriter writer(7);
  Bytes log;
  writer.fill(log, kWindow + 5000);
  Bytes grown = log;
  writer.fill(grown, 2 * kWindow + 5000);
  const std::string path = folder.write("changing.kss", log);

  // Grows after the first window.
  bool appended = false;
  const Decoded afterGrowth = DecodePath(path, [&](std::uint64_t bytesRead) {
    if (appended || bytesRead < kWindow) return;
    appended = true;
    FILE* out = std::fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fwrite(grown.data() + log.size(), 1, grown.size() - log.size(), out);
    std::fclose(out);
  });
  EXPECT_TRUE(appended);
  ExpectSame(afterGrowth, DecodeInMemory(grown));

  // Shrinks after the first window: to a place in the second window, and to
  // a place in the first, which has been read whole.
  for (const std::size_t newSize : {kWindow + 3333, kWindow / 2}) {
    SCOPED_TRACE(newSize);
    folder.write("changing.kss", grown);
    bool cut = false;
    const Decoded afterShrinking = DecodePath(path, [&](std::uint64_t bytesRead) {
      if (cut || bytesRead < kWindow) return;
      cut = true;
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(newSize)), 0);
    });
    EXPECT_TRUE(cut);
    const Bytes kept(grown.begin(), grown.begin() + std::max(newSize, kWindow));
    ExpectSame(afterShrinking, DecodeInMemory(kept));
  }
}

// A log cut short under the reader while a window of it is mapped and being
// read: no bus error stops the program; the log ends at the cut, the frames
// whose FEND lies before it are all there, and the result says the log was
// not read whole, so that no caller takes it for a whole one.
TEST(LogReaderWindows, aLogCutShortWhileMappedEndsAtTheCut) {
  TempFolder folder;
  LogWriter writer(9);
  Bytes log;
  writer.fill(log, 3 * kWindow / 2);
  // The cut: right after a FEND well after the first quarter of the window,
  // so that no frame is left cut off.
  std::size_t cutAt = kWindow / 2;
  while (log[cutAt - 1] != 0xC0) ++cutAt;
  const Decoded expected = DecodeInMemory(Bytes(log.begin(), log.begin() + cutAt));
  ASSERT_GT(expected.statistics.records, 1000u);
  const std::string path = folder.write("cut.kss", log);

  // The cut happens as the 100th record is filled, within the first window.
  bool cut = false;
  const Decoded got = DecodePath(path, {}, [&](std::size_t records) {
    if (cut || records != 100) return;
    cut = true;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cutAt)), 0);
  });
  EXPECT_TRUE(cut);
  ExpectSame(got, expected, kLogCutShortError);
}

// What a window reads while its file is cut short: the bytes before the cut,
// zeros after it, and where the loss began.
TEST(FileWindow, pagesLostWhileReadReadAsZeros) {
  TempFolder folder;
  const std::size_t page = FileWindow::PageSize();
  Bytes bytes(6 * page + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const std::string path = folder.write("pages.bin", bytes);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());

  FileWindow window;
  ASSERT_TRUE(window.map(fd.get(), page, 5 * page + 100));  // from the second page on
  ASSERT_EQ(window.bytes().size(), 5 * page + 100);
  Bytes seen;
  std::size_t whole = window.read(
      [&](std::span<const std::uint8_t> mapped) { seen.assign(mapped.begin(), mapped.end()); });
  EXPECT_EQ(whole, 5 * page + 100);
  EXPECT_TRUE(seen == Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(page), bytes.end()));

  // Cut to the middle of the window's third page.
  const std::size_t cut = 3 * page + page / 2;
  whole = window.read([&](std::span<const std::uint8_t> mapped) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    seen.assign(mapped.begin(), mapped.end());
  });
  EXPECT_EQ(whole, 3 * page);  // the window's fourth page was lost
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::uint8_t expected = page + i < cut ? bytes[page + i] : 0;
    ASSERT_EQ(seen[i], expected) << "byte " << i;
  }
}

// A bus error that is not a window's being read still stops the program, or
// reaches the handler the program had before.
TEST(FileWindowDeathTest, otherBusErrorsAreLeftAsTheyWere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t page = FileWindow::PageSize();

  // Touches the last page of a file cut short under a plain mapping, after
  // a window has been read. The process that dies makes the file and
  // removes it once open, as nothing runs after its death.
  auto faultOutsideWindows = [&] {
    int fd = -1;
    {
      TempFolder folder;
      const std::string path = folder.write("bus.bin", Bytes(4 * page, 0x41));
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    FileWindow window;
    if (fd < 0 || !window.map(fd, 0, page)) std::_Exit(3);
    window.read([](std::span<const std::uint8_t>) {});
    auto* plain = static_cast<volatile std::uint8_t*>(
        ::mmap(nullptr, 4 * page, PROT_READ, MAP_SHARED, fd, 0));
    if (plain == MAP_FAILED || ::ftruncate(fd, static_cast<off_t>(page)) != 0) std::_Exit(4);
    (void)plain[3 * page];
    std::_Exit(0);
  };
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer takes bus errors for its own report.
  EXPECT_EXIT(faultOutsideWindows(), testing::ExitedWithCode(1), "BUS");
#else
  EXPECT_EXIT(faultOutsideWindows(), testing::KilledBySignal(SIGBUS), "");
#endif

  EXPECT_EXIT(
      {
        struct sigaction own {};
        own.sa_handler = [](int) { std::_Exit(42); };
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGBUS, &own, nullptr);
        faultOutsideWindows();
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace quorvex
