// Throughput of the decoding core and of the command-line CSV export.
//
// The logs are generated on first use into a temporary folder that is
// removed when the process ends; the large one is read once before any
// measurement so that every benchmark reads it from the page cache.
//
// Rates are per second of the process's CPU time (user and system), which is
// what one core can do; the wall-clock time stands in the Time column and
// differs only when other processes compete for the cores.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_reader.h"
#include "decoder/reader_state.h"
#include "decoder/record_store.h"
#include "tools/loggen/loggen.h"

#ifdef QUORVEX_BENCH_CLI
#include "cli/cli_app.h"
#endif

namespace quorvex {
namespace {

constexpr std::uint64_t kLargeLogBytes = 200ull << 20;  // bytes
constexpr int kStoreLogRecords = kRecordCapacity;
constexpr std::size_t kFeedChunk = 1 << 20;  // bytes, as the log reader reads

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "decode_bench: %s\n", what.c_str());
  std::exit(1);
}

// A temporary folder that lives as long as the process: removed at exit, and
// also when the run is interrupted or aborted, since the large log fills
// hundreds of megabytes of /tmp.
class ScratchFolder {
 public:
  static constexpr const char* kLargeLog = "large.kss";
  static constexpr const char* kStoreLog = "store.kss";
  static constexpr const char* kFileNames[] = {kLargeLog, kStoreLog};

  ScratchFolder() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvex-bench-XXXXXX").string();
    if (pattern.size() >= sizeof folder_) Fail("temporary folder path too long");
    std::copy(pattern.begin(), pattern.end(), folder_);
    if (::mkdtemp(folder_) == nullptr) Fail("cannot create a temporary folder");
    for (const int signal : {SIGINT, SIGTERM, SIGABRT}) std::signal(signal, OnSignal);
  }
  ~ScratchFolder() { Remove(); }

  // The path of one of kFileNames in the folder.
  std::string file(const char* name) const { return std::string(folder_) + "/" + name; }

 private:
  // Only async-signal-safe calls, so that a signal handler may use it.
  static void Remove() {
    char path[sizeof folder_ + 32];
    for (const char* name : kFileNames) {
      std::size_t length = 0;
      for (const char* c = folder_; *c != '\0';) path[length++] = *c++;
      path[length++] = '/';
      for (const char* c = name; *c != '\0';) path[length++] = *c++;
      path[length] = '\0';
      ::unlink(path);
    }
    ::rmdir(folder_);
  }
  // Removes the folder, then lets the signal end the process as it would have.
  static void OnSignal(int signal) {
    Remove();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }

  static inline char folder_[4096] = {};
};

ScratchFolder& Scratch() {
  static ScratchFolder folder;
  return folder;
}

struct GeneratedLog {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;  // telemetry records the generator wrote
};

// Reads the whole file once, which also leaves it in the page cache.
std::vector<std::uint8_t> ReadWhole(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    Fail("cannot read " + path);
  return bytes;
}

const GeneratedLog& LargeLog() {
  static const GeneratedLog log = [] {
    GeneratedLog made;
    made.path = Scratch().file(ScratchFolder::kLargeLog);
    made.records = loggen::WriteLargeLog(made.path, kLargeLogBytes, 7);
    if (made.records == 0) Fail("cannot write " + made.path);
    made.bytes = std::filesystem::file_size(made.path);
    return made;
  }();
  return log;
}

const std::vector<std::uint8_t>& LargeLogBytes() {
  static const std::vector<std::uint8_t> bytes = ReadWhole(LargeLog().path);
  return bytes;
}

const GeneratedLog& StoreLog() {
  static const GeneratedLog log = [] {
    GeneratedLog made;
    made.path = Scratch().file(ScratchFolder::kStoreLog);
    loggen::PassOptions options;
    options.seed = 11;
    options.records = kStoreLogRecords;
    const loggen::Bytes bytes = loggen::GeneratePass(options);
    if (!loggen::WriteFile(made.path, bytes)) Fail("cannot write " + made.path);
    made.bytes = bytes.size();
    made.records = kStoreLogRecords;
    return made;
  }();
  return log;
}

// Counts records without keeping them, as a streaming consumer would.
class CountingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override {
    benchmark::DoNotOptimize(record.values.data());
    ++records;
  }
  std::uint64_t records = 0;

 private:
  TelemetryRecord scratch_;
};

void ReportRecords(benchmark::State& state, std::uint64_t bytes, std::uint64_t records) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

// The whole large log from a file in the page cache: read, split, unescape,
// store each frame and interpret it.
void BM_DecodeFile(benchmark::State& state) {
  const GeneratedLog& log = LargeLog();
  LargeLogBytes();  // warms the page cache
  LogReader reader;
  ReaderState readerState;
  CountingSink sink;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const LogReadResult result = reader.decodeFile(readerState, sink, log.path);
    if (!result.opened || !result.error.empty()) {
      state.SkipWithError("cannot read the generated log");
      break;
    }
    bytes += result.statistics.bytes;
  }
  if (sink.records != log.records * state.iterations()) {
    state.SkipWithError("record count differs from what the generator wrote");
    return;
  }
  ReportRecords(state, bytes, sink.records);
}
BENCHMARK(BM_DecodeFile)->Unit(benchmark::kMillisecond);

// The same decoding from memory: the difference to BM_DecodeFile is the cost
// of the read system calls.
void BM_DecodeBytes(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = LargeLogBytes();
  LogReader reader;
  ReaderState readerState;
  CountingSink sink;
  for (auto _ : state) {
    const LogReadResult result = reader.decodeBytes(readerState, sink, bytes);
    benchmark::DoNotOptimize(result.statistics.frames);
  }
  if (sink.records != LargeLog().records * state.iterations()) {
    state.SkipWithError("record count differs from what the generator wrote");
    return;
  }
  ReportRecords(state, bytes.size() * state.iterations(), sink.records);
}
BENCHMARK(BM_DecodeBytes)->Unit(benchmark::kMillisecond);

// The splitter alone, fed in the reader's chunk size, frames only counted.
void BM_SplitFrames(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = LargeLogBytes();
  KissSplitter splitter;
  std::uint64_t frames = 0;
  std::uint64_t frameBytes = 0;
  auto onFrame = [&](std::span<const std::uint8_t>, std::size_t length) {
    ++frames;
    frameBytes += length;
  };
  const std::span<const std::uint8_t> all(bytes);
  for (auto _ : state) {
    splitter.reset();
    for (std::size_t offset = 0; offset < all.size(); offset += kFeedChunk)
      splitter.feed(all.subspan(offset, std::min(kFeedChunk, all.size() - offset)), onFrame);
    splitter.finish(onFrame);
  }
  benchmark::DoNotOptimize(frameBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitFrames)->Unit(benchmark::kMillisecond);

// What info does with the large log in the page cache: frames counted by
// kind, none interpreted; on one thread (argument 1) and on two (2).
void BM_CountFile(benchmark::State& state) {
  const GeneratedLog& log = LargeLog();
  LargeLogBytes();  // warms the page cache
  LogReader reader;
  const int threads = static_cast<int>(state.range(0));
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    const LogReadResult result = reader.countFile(log.path, {}, threads);
    if (!result.opened || !result.error.empty() || result.statistics.records != log.records) {
      state.SkipWithError("the generated log was not counted whole");
      break;
    }
    bytes += result.statistics.bytes;
    records += result.statistics.records;
  }
  ReportRecords(state, bytes, records);
}
BENCHMARK(BM_CountFile)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing of frame ends and escape counts that the splitter walks, each
// that this processor runs, over the large log in memory.
void BM_ListFrameEnds(benchmark::State& state, detail::FrameEndLister list) {
  const std::vector<std::uint8_t>& bytes = LargeLogBytes();
  std::vector<std::uint16_t> ends(detail::kListRoom);
  std::vector<std::uint16_t> escapesBefore(detail::kListRoom);
  std::uint64_t found = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += detail::kListedBytes) {
      std::size_t escapes = 0;
      found += list(bytes.data() + at, std::min(detail::kListedBytes, bytes.size() - at),
                    ends.data(), escapesBefore.data(), escapes);
      found += escapes;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}

const bool kListersRegistered = [] {
  for (const detail::NamedLister& lister : detail::FrameEndListers())
    benchmark::RegisterBenchmark((std::string("BM_ListFrameEnds/") + lister.name).c_str(),
                                 BM_ListFrameEnds, lister.list)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

// One load as the window performs it: empty the store, then decode a log of
// 10,000 records into it.
void BM_DecodeLogFileIntoStore(benchmark::State& state) {
  const GeneratedLog& log = StoreLog();
  // One reader state and store for all runs, as the program keeps them for
  // all its loads.
  static ReaderState reader;
  static RecordStore store;
  std::uint64_t records = 0;
  for (auto _ : state) {
    store.ClearRecordStore();
    const LogReadResult result = DecodeLogFile(reader, store, log.path);
    records += result.statistics.records;
  }
  if (store.recordCount() != kStoreLogRecords) {
    state.SkipWithError("the store did not receive 10,000 records");
    return;
  }
  ReportRecords(state, log.bytes * state.iterations(), records);
}
BENCHMARK(BM_DecodeLogFileIntoStore)->Unit(benchmark::kMillisecond);

#ifdef QUORVEX_BENCH_CLI
// quorvex-cli csv -o /dev/null on the large log: decoding plus number
// formatting and writing.
void BM_CliCsv(benchmark::State& state) {
  const GeneratedLog& log = LargeLog();
  LargeLogBytes();  // warms the page cache
  std::vector<std::string> arguments = {"quorvex-cli", "csv", "-o", "/dev/null", log.path};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    if (cli::Run(static_cast<int>(arguments.size()), argv.data()) != cli::kExitOk) {
      state.SkipWithError("quorvex-cli csv failed");
      break;
    }
  }
  ReportRecords(state, log.bytes * state.iterations(), log.records * state.iterations());
}
BENCHMARK(BM_CliCsv)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
