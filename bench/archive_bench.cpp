// The mission archive: importing KISS logs and SatNOGS exports, the size of
// an archive per frame, and json --archive of 10^5 records. See README.md.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_store.h"
#include "cli/cli_app.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// WriteLargeLog fills a log of about this many bytes and returns its frame count, which KissLog
// keeps as the reception count behind the import rate.
constexpr std::uint64_t kKissLogBytes = 64ull << 20;  // bytes: about 390,000 frames
constexpr int kExportFrames = 100'000;                // each heard by three stations
constexpr int kJsonRecords = 100'000;                 // about a month of the mission

// std::exit still runs the destructors of static objects already built, so a Scratch folder made
// before the failure is removed.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "archive_bench: %s\n", what.c_str());
  std::exit(1);
}

// The benchmark's files, removed at exit and on Ctrl-C.
class Scratch {
 public:
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer ends up holding the created
  // folder's name. The SIGINT handler ends through std::exit so that ~Scratch runs.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quorvex-archive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a temporary folder");
    folder_ = pattern;
    std::signal(SIGINT, [](int) { std::exit(130); });
  }
  ~Scratch() { fs::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  fs::path folder_;
};

// A function-local static: the folder is made on first use and outlives the statics of KissLog and
// the others that are built after it.
Scratch& Folder() {
  static Scratch scratch;
  return scratch;
}

struct Input {
  std::string path;
  std::uint64_t frames = 0;  // receptions in the file
};

const Input& KissLog() {
  static const Input log = [] {
    Input input{Folder().path("large.kss")};
    input.frames = loggen::WriteLargeLog(input.path, kKissLogBytes);
    return input;
  }();
  return log;
}

// Skips index 0 and writes two uppercase digits per byte, e.g. {0x00, 0xC0, 0x1F} gives "C01F"; an
// empty or one-byte frame gives "".
std::string Hex(const loggen::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 1; i < bytes.size(); ++i) {  // without the KISS command byte
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// A SatNOGS DB export, newest first: each frame heard by three stations a
// few seconds apart.
const Input& SatnogsExport() {
  static const Input file = [] {
    Input input{Folder().path("export.csv")};
    loggen::PassOptions options;
    options.records = kExportFrames;
    options.secondsBetweenFrames = 5;
    options.start = "2023-05-01 00:00:00";
    const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < pass.records.size(); ++i) {
      const std::string hex = Hex(loggen::TelemetryFrame(pass.records[i]));
      const std::string& time = pass.rxTimes[i];  // "YYYY-MM-DD hh:mm:ss.mmm UTC"
      for (int station = 0; station < 3; ++station) {
        // The first 19 characters, "YYYY-MM-DD hh:mm:ss", without the fraction and zone. Station s
        // adds s to the last seconds digit modulo 10, with no carry: ":58" for station 2 becomes
        // ":50".
        std::string seconds = time.substr(0, 19);
        seconds[18] = static_cast<char>('0' + (seconds[18] - '0' + station) % 10);
        // Each line is time|hex|id|station, and all three stations of frame i share the id 8000000
        // + i.
        lines.push_back(seconds + "|" + hex + "|" + std::to_string(8000000 + i) + "|STATION-" +
                        std::to_string(station));
      }
    }
    // Sorting the whole lines backwards puts the newest times first, since each line starts with
    // its time.
    std::sort(lines.rbegin(), lines.rend());
    std::ofstream out(input.path, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
    // Counts receptions, three per generated record, not distinct frames.
    input.frames = lines.size();
    return input;
  }();
  return file;
}

// Adds the main file and its -wal file. A file that is missing adds nothing.
std::uint64_t ArchiveBytes(const std::string& path) {
  std::uint64_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = fs::file_size(path + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

void RemoveArchive(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
}

// One import into a fresh archive per iteration.
void Import(benchmark::State& state, const Input& input) {
  const std::string archivePath = Folder().path("import.db");
  archive::FileImport result;
  for (auto _ : state) {
    // The old archive is removed outside the timed part, so every iteration imports into an empty
    // archive. Opening it is timed.
    state.PauseTiming();
    RemoveArchive(archivePath);
    state.ResumeTiming();
    auto store = archive::OpenSqliteArchive(archivePath, archive::OpenMode::ReadWriteCreate);
    result = archive::ImportFile(*store, input.path, {});
    if (!result.error.empty()) state.SkipWithError(result.error.c_str());
  }
  // The rate counts receptions, which for the export are three per frame. frames and
  // bytes_per_frame use the result and archive of the last iteration only.
  state.counters["receptions_per_second"] = benchmark::Counter(
      static_cast<double>(input.frames * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(result.counts.newFrames);
  state.counters["bytes_per_frame"] =
      static_cast<double>(ArchiveBytes(archivePath)) / static_cast<double>(result.counts.newFrames);
}

void BM_ImportKissLog(benchmark::State& state) { Import(state, KissLog()); }
BENCHMARK(BM_ImportKissLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportSatnogsExport(benchmark::State& state) { Import(state, SatnogsExport()); }
BENCHMARK(BM_ImportSatnogsExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// quorvex-cli json --archive -o /dev/null over an archive of 10^5 records.
void BM_JsonArchive(benchmark::State& state) {
  // Built on the first call, before the timing loop starts, so the generation and import are never
  // measured.
  static const std::string archivePath = [] {
    const std::string log = Folder().path("month.kss");
    loggen::PassOptions options;
    options.records = kJsonRecords;
    options.start = "2023-05-01 00:00:00";
    // 100,000 records 26 s apart span 2,600,000 s, about 30 days.
    options.secondsBetweenFrames = 26;  // 10^5 records in a month
    if (!loggen::WriteFile(log, loggen::GeneratePass(options))) Fail("cannot write " + log);
    const std::string path = Folder().path("month.db");
    auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
    archive::ImportFile(*store, log, {});
    return path;
  }();
  std::vector<std::string> arguments = {"quorvex-cli", "json", "--archive", archivePath,
                                        "-o",          "/dev/null"};
  // argv points into the strings of arguments, so arguments must outlive it. The trailing nullptr
  // gives argv[argc] == nullptr, as main receives it.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    // Stops at the first run that does not return kExitOk.
    if (cli::Run(static_cast<int>(arguments.size()), argv.data()) != cli::kExitOk) {
      state.SkipWithError("quorvex-cli json --archive failed");
      break;
    }
  }
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(kJsonRecords) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JsonArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

// Expands to the main function, which runs every registered benchmark.
BENCHMARK_MAIN();
