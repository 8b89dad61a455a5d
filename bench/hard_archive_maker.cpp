// Makes a hard archive for the read path's benchmark (archive_read_ratios.sh)
// together with the KISS log of the same records:
//
//   hard_archive_maker [--frames N] [--seed N] [--newest-first] LOG ARCHIVE
//
// Telemetry frames of 108 to 1,021 bytes (values over their whole raw
// range, so about every other frame holds an escape), each heard by one to
// eight of 40 stations (names with quotes, backslashes and non-ASCII
// letters among them), some twice by one station, with short frames of
// other kinds (3 to 107 bytes) between. The stations' receptions are
// stored station after station, each in time order, as each station's
// files are imported one after another, so the frames' ids do not follow
// their times; with --newest-first each station's newest first, as SatNOGS
// exports come, so the ids run against the times. Each frame's first reception comes at the time the log gives
// it, so csv of the log and csv --archive write the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "archive/store/archive_store.h"
#include "tools/loggen/loggen.h"

namespace {

using quorvex::loggen::Bytes;

constexpr int kStations = 40;
constexpr int kFramesPerPass = 1000;
constexpr std::int64_t kPassStartMs = 1'682'942'400'000;  // 2023-05-01 12:00 UTC
constexpr std::int64_t kPassesApartMs = 95 * 60 * 1000;
constexpr std::int64_t kWindowMs = 30'000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hard_archive_maker: %s\n", what.c_str());
  std::exit(1);
}

std::string StartText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string StationName(int k) {
  static const char* const kOdd[] = {"Ωmega \"GS\"", "back\\slash", "Zürich-2", "<b>x</b>"};
  if (k < 4) return kOdd[k];
  return "STATION-" + std::to_string(k);
}

struct Heard {
  std::size_t frame;
  std::int64_t timeMs;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t frames = 500'000;
  std::uint32_t seed = 7;
  bool newestFirst = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--frames" && i + 1 < argc)
      frames = std::strtoull(argv[++i], nullptr, 10);
    else if (argument == "--seed" && i + 1 < argc)
      seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (argument == "--newest-first")
      newestFirst = true;
    else
      paths.push_back(argument);
  }
  if (paths.size() != 2 || frames == 0)
    Fail("usage: hard_archive_maker [--frames N] [--seed N] [--newest-first] LOG ARCHIVE");

  std::mt19937_64 random(seed);
  const auto below = [&](std::uint64_t n) { return random() % n; };

  // The frames (AX.25 bytes, without the KISS command byte) and their
  // times, and the log of them.
  std::vector<Bytes> bytes;
  std::vector<std::int64_t> times;
  std::vector<bool> telemetry;
  Bytes log;
  std::uint64_t telemetryFrames = 0;
  for (std::uint32_t pass = 0; telemetryFrames < frames; ++pass) {
    const std::int64_t start = kPassStartMs + pass * kPassesApartMs;
    quorvex::loggen::PassOptions options;
    options.seed = seed + pass;
    options.records = kFramesPerPass;
    options.start = StartText(start);
    options.values = quorvex::loggen::ValueSpread::FullRange;
    const quorvex::loggen::GeneratedPass generated = quorvex::loggen::GeneratePassDetailed(options);
    std::int64_t time = start;
    for (const auto& record : generated.records) {
      if (telemetryFrames == frames) break;
      time += 1000 + static_cast<std::int64_t>(below(2000));
      Bytes frame = quorvex::loggen::TelemetryFrame(record);
      const std::size_t length = 108 + below(1022 - 108 + 1);  // the command byte too
      while (frame.size() < length) frame.push_back(static_cast<std::uint8_t>(random()));
      quorvex::loggen::AppendKissEncoded(log, quorvex::loggen::BinaryTimestampFrame(time));
      quorvex::loggen::AppendKissEncoded(log, frame);
      bytes.emplace_back(frame.begin() + 1, frame.end());
      times.push_back(time);
      telemetry.push_back(true);
      ++telemetryFrames;
      if (below(4) == 0) {
        // Another kind's frame between: 3 to 107 bytes behind the command byte.
        Bytes other(1 + 3 + below(105));
        for (std::size_t b = 1; b < other.size(); ++b) other[b] = static_cast<std::uint8_t>(random());
        quorvex::loggen::AppendKissEncoded(log, other);
        bytes.emplace_back(other.begin() + 1, other.end());
        times.push_back(time + 1);
        telemetry.push_back(false);
      }
    }
  }
  if (!quorvex::loggen::WriteFile(paths[0], log)) Fail("cannot write " + paths[0]);

  // Who heard what: the first reception at the frame's time, the others up
  // to 5 s later; now and then one station hears a frame twice.
  std::vector<std::vector<Heard>> heard(kStations);
  for (std::size_t f = 0; f < bytes.size(); ++f) {
    const std::size_t stations = telemetry[f] ? 1 + below(8) : 1 + below(3);
    std::vector<int> chosen;
    while (chosen.size() < stations) {
      const int k = static_cast<int>(below(kStations));
      if (std::find(chosen.begin(), chosen.end(), k) == chosen.end()) chosen.push_back(k);
    }
    for (std::size_t s = 0; s < chosen.size(); ++s) {
      const std::int64_t time = times[f] + (s == 0 ? 0 : 1 + static_cast<std::int64_t>(below(5000)));
      heard[chosen[s]].push_back({f, time});
      if (below(16) == 0) heard[chosen[s]].push_back({f, time + 2000});
    }
  }

  std::remove(paths[1].c_str());
  try {
    auto store = quorvex::archive::OpenSqliteArchive(paths[1],
                                                     quorvex::archive::OpenMode::ReadWriteCreate);
    std::uint64_t receptions = 0;
    for (int k = 0; k < kStations; ++k) {
      std::vector<Heard>& list = heard[k];
      std::sort(list.begin(), list.end(), [newestFirst](const Heard& a, const Heard& b) {
        return newestFirst ? a.timeMs > b.timeMs : a.timeMs < b.timeMs;
      });
      const std::string station = StationName(k);
      const std::string source = "/srv/" + station + ".kss";
      for (const Heard& h : list) {
        store->add({bytes[h.frame], station, h.timeMs, source, receptions}, kWindowMs);
        if (++receptions % 10'000 == 0) store->commit();
      }
      store->commit();
    }
    std::printf("%s: %llu telemetry frames, %zu frames, %llu receptions, %d stations\n",
                paths[1].c_str(), static_cast<unsigned long long>(telemetryFrames), bytes.size(),
                static_cast<unsigned long long>(receptions), kStations);
  } catch (const quorvex::archive::ArchiveError& error) {
    Fail(paths[1] + ": " + error.message);
  }
  return 0;
}
