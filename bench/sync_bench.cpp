// The archive's sync from the SatNOGS DB with the network aside: SatnogsSync
// storing pages already received (made in memory, one at a time, outside the
// timing) into an SQLite archive, the frames per second and the peak memory;
// and the two halves of that work apart, the reading of the pages and the
// storing of their frames. See README.md.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/readers/satnogs_api.h"
#include "archive/store/archive_store.h"
#include "archive/sync/api_urls.h"
#include "archive/sync/satnogs_sync.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

constexpr int kEntriesPerPage = 1'000;
constexpr std::int64_t kStartMs = 1577836800000;  // 2020-01-01 00:00:00 UTC
constexpr std::int64_t kEndMs = 1672531200000;    // 2023-01-01 00:00:00 UTC
constexpr std::int64_t kSpacingMs = 60'000;       // between two frames of their own
constexpr char kBase[] = "https://db.test";
constexpr char kFirstUrl[] = "https://db.test/api/telemetry/?satellite=43880";
const char* const kObservers[] = {"KB9JHU-EM69uf", "DL0ABC-JO62kl", "VK4XYZ-QG62mm",
                                  "JA1AAA-PM95tq", "PY2BBB-GG66qk", "G4CCC-IO91wm",
                                  "W7DDD-DN17ab", "ZS6EEE-KG44dd"};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sync_bench: %s\n", what.c_str());
  std::exit(1);
}

// The benchmark's archives, removed at exit and on Ctrl-C.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quorvex-sync-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create a temporary folder");
    folder_ = pattern;
    std::signal(SIGINT, [](int) { std::exit(130); });
  }
  ~Scratch() { fs::remove_all(folder_); }
  std::string fresh(const std::string& name) const {
    const fs::path path = folder_ / name;
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    fs::remove(path.string() + "-journal");
    return path.string();
  }

 private:
  fs::path folder_;
};

Scratch& Folder() {
  static Scratch scratch;
  return scratch;
}

constexpr int kObservationEntries = 50;

// The observation of `station` during the block of 50 entries of entry `i`.
int ObservationOf(int page, int i, int station) {
  return ((page * kEntriesPerPage + i) / kObservationEntries) * 8 + station + 1;
}

// Page `page` (from 0) as the DB writes it: 1,000 entries of frames of 3 to
// 1,021 random bytes, heard by eight stations, each station's frames of 50
// entries in a row one observation of its own; one entry in ten is the
// frame before heard again by another station two seconds later (a new
// reception), one in thirty the entry before once more (a duplicate).
std::string MakePage(int page) {
  std::mt19937_64 random(static_cast<std::uint64_t>(page) * 7919 + 1);
  std::uniform_int_distribution<int> length(3, 1021), byte(0, 255), observer(0, 7),
      kind(0, 29);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string body;
  body.reserve(1'400'000);
  body += '[';
  std::string frame, time;
  int station = 0, observation = 0;
  std::int64_t timeMs = kStartMs + static_cast<std::int64_t>(page) * kEntriesPerPage * kSpacingMs;
  for (int i = 0; i < kEntriesPerPage; ++i) {
    const int k = kind(random);
    if (i == 0 || k >= 4) {  // a frame of its own
      frame.clear();
      for (int n = length(random); n > 0; --n) {
        const int b = byte(random);
        frame += kDigits[b >> 4];
        frame += kDigits[b & 15];
      }
      timeMs += kSpacingMs;
      station = (page * kEntriesPerPage + i) / kObservationEntries % 8;
      observation = ObservationOf(page, i, station);
      time = archive::IsoUtcSeconds(timeMs);
    } else if (k >= 1) {  // heard again elsewhere
      station = (station + 1 + observer(random) % 7) % 8;
      time = archive::IsoUtcSeconds(timeMs + 2'000);
      observation = ObservationOf(page, i, station);
    }  // else: the entry before once more
    if (i != 0) body += ',';
    body += R"({"sat_id":"XYZ","norad_cat_id":43880,"transmitter":"T","app_source":"network",)"
            R"("decoded":"","frame":")";
    body += frame;
    body += R"(","observer":")";
    body += kObservers[station];
    body += R"(","timestamp":")";
    body += time;
    body += R"(","version":"1.2","observation_id":)";
    body += std::to_string(observation);
    body += R"(,"station_id":12})";
  }
  body += ']';
  return body;
}

std::string PageUrl(int page) {
  return page == 0 ? kFirstUrl
                   : std::string(kBase) + "/api/telemetry/?cursor=" + std::to_string(page);
}

double ResidentMiB(const std::string& kind);

// Answers the sync's requests with pages made in memory, the making outside
// the timing; each page links to the next by a Link header. It also notes
// the time between its answers (reading and storing a page) apart.
class PagesGetter : public HttpGetter {
 public:
  PagesGetter(benchmark::State& state, int pages) : state_(state), pages_(pages) {}

  HttpAnswer get(const std::string& url, const std::string&) override {
    const auto now = std::chrono::steady_clock::now();
    if (answered_) storing += now - *answered_;
    state_.PauseTiming();
    peakAnonMiB = std::max(peakAnonMiB, ResidentMiB("RssAnon"));
    const std::string::size_type at = url.find("cursor=");
    const int page = at == std::string::npos ? 0 : std::stoi(url.substr(at + 7));
    HttpAnswer answer;
    answer.status = 200;
    answer.body = MakePage(page);
    if (page + 1 < pages_) answer.link = "<" + PageUrl(page + 1) + ">; rel=\"next\"";
    state_.ResumeTiming();
    answered_ = std::chrono::steady_clock::now();
    return answer;
  }

  std::chrono::steady_clock::duration storing{};
  double peakAnonMiB = 0;  // the most, sampled before each page is made

 private:
  benchmark::State& state_;
  int pages_;
  std::optional<std::chrono::steady_clock::time_point> answered_;
};

// Never waits: no answer asks for one.
class NoWaitClock : public archive::SystemSyncClock {
 public:
  void sleep(std::chrono::milliseconds) override { Fail("the sync waited"); }
};

archive::SyncOptions Options() {
  archive::SyncOptions options;
  options.baseUrl = kBase;
  options.norad = 43880;
  options.sinceMs = kStartMs;
  options.untilMs = kEndMs;
  return options;
}

// The process's resident memory now in MiB, of one kind: "RssAnon" (the
// heap: pages, the archive's cache) or "RssFile" (files mapped).
double ResidentMiB(const std::string& kind) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::string(line).rfind(kind + ":", 0) == 0) kib = std::atof(line + kind.size() + 1);
  std::fclose(status);
  return kib / 1024.0;
}

double PeakRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The whole of a sync: the pages read, their frames stored, each page
// committed with the sync point.
void BM_SyncStore(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  archive::SyncReport report;
  double storingSeconds = 0, peakAnonMiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Folder().fresh("sync.db");
    auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
    NoWaitClock clock;
    archive::SatnogsSync sync(clock);
    PagesGetter getter(state, pages);
    state.ResumeTiming();
    report = sync.run(*store, getter, Options());
    state.PauseTiming();
    storingSeconds += std::chrono::duration<double>(getter.storing).count();
    peakAnonMiB = std::max(peakAnonMiB, getter.peakAnonMiB);
    store.reset();
    state.ResumeTiming();
  }
  if (!report.error.empty() || report.pages != static_cast<std::uint64_t>(pages))
    Fail("the sync ended early: " + report.error);
  const double entries = static_cast<double>(pages) * kEntriesPerPage;
  state.counters["entries_per_second"] =
      benchmark::Counter(entries * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["new_frames"] = static_cast<double>(report.newFrames);
  state.counters["new_receptions"] = static_cast<double>(report.newReceptions);
  state.counters["duplicates"] = static_cast<double>(report.duplicates);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["peak_anon_MiB"] = peakAnonMiB;
  state.counters["per_page_ms"] =
      storingSeconds * 1000 / static_cast<double>(state.iterations()) / (pages - 1);
}
BENCHMARK(BM_SyncStore)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

// Reading alone: the API's reader over the same pages (JSON, hex, times),
// the frames handed to nothing.
void BM_SyncReadPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int page = 0; page < pages; ++page) {
      state.PauseTiming();
      const std::string body = MakePage(page);
      state.ResumeTiming();
      const archive::ApiPageResult read = archive::ReadTelemetryPage(
          body, [&](archive::ApiFrame&& frame) { frames += frame.frame.size() > 0; });
      if (!read.whole || read.bad != 0) Fail("a page not read whole: " + read.error);
    }
  }
  state.counters["entries_per_second"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncReadPages)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

// Storing alone: the frames of each page, read beforehand outside the
// timing, added to the archive as the sync adds them, then the page
// committed with a sync point.
void BM_SyncStoreFrames(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  std::uint64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = archive::OpenSqliteArchive(Folder().fresh("store.db"),
                                            archive::OpenMode::ReadWriteCreate);
    state.ResumeTiming();
    for (int page = 0; page < pages; ++page) {
      state.PauseTiming();
      std::vector<archive::ApiFrame> frames;
      archive::ReadTelemetryPage(MakePage(page), [&](archive::ApiFrame&& frame) {
        frames.push_back(std::move(frame));
      });
      state.ResumeTiming();
      for (const archive::ApiFrame& frame : frames) {
        const std::string source =
            std::string(kBase) + "/api/telemetry/ observation " + std::to_string(frame.observationId);
        store->add({frame.frame, frame.station, frame.timeMs, source, 0},
                   archive::kDefaultWindowMs);
      }
      store->setSyncPoint("satnogs 43880", "page " + std::to_string(page));
      store->flush();
      store->commit();
      entries += frames.size();
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["entries_per_second"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncStoreFrames)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

// Making the pages, the part the timing of the others leaves out.
void BM_SyncMakePages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state)
    for (int page = 0; page < pages; ++page) bytes += MakePage(page).size();
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6 /
                              static_cast<double>(state.iterations()) / pages;
}
BENCHMARK(BM_SyncMakePages)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
