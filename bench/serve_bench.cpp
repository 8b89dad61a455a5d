// The web view's answers over a large archive: the plot summaries' build
// (time and memory, the receptions by station among them), the whole
// mission's plot and the receptions per station and day from them, and
// the same read from the records. Not a Google Benchmark: the archive takes minutes to
// make, so it is made once (see README.md) and each answer is timed over a
// few runs.
//
//   serve_bench ARCHIVE

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "serve/api/archive_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvex::serve::ArchiveApi;
using quorvex::serve::Query;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// The resident memory now and at its peak, in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}
double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

Query QueryOf(std::vector<std::pair<std::string, std::string>> parameters) {
  return Query{std::move(parameters)};
}

// Times `answer` `runs` times; prints the fastest and the slowest.
void Time(const char* what, int runs, const std::function<std::size_t()>& answer) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    bytes = answer();
    times.push_back(Seconds(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-58s %8.3f s fastest, %8.3f s slowest of %d; %zu bytes\n", what, times.front(),
              times.back(), runs, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_bench ARCHIVE\n");
    return 2;
  }
  const std::string archive = argv[1];
  const double before = ResidentMiB();
  const Clock::time_point start = Clock::now();
  const auto api = ArchiveApi::Open(archive, {});
  if (!api->waitForSummaries(std::chrono::minutes(30))) {
    std::fprintf(stderr, "the summaries were not built\n");
    return 1;
  }
  std::printf(
      "summaries built in %.2f s: %.1f MiB in buckets (receptions by station %.1f MiB), resident "
      "%.0f MiB more (peak %.0f MiB)\n",
      Seconds(Clock::now() - start), static_cast<double>(api->summaryBytes()) / (1 << 20),
      static_cast<double>(api->receptionSummaryBytes()) / (1 << 20), ResidentMiB() - before,
      PeakResidentMiB());

  const Query mission =
      QueryOf({{"p", "6"}, {"p", "20"}, {"p", "32"}, {"width", "1500"}, {"range", "mission"}});
  const Query week =
      QueryOf({{"p", "6"}, {"p", "20"}, {"p", "32"}, {"width", "1500"}, {"range", "week"}});
  const Query day =
      QueryOf({{"p", "6"}, {"p", "20"}, {"p", "32"}, {"width", "1500"}, {"range", "day"}});
  Time("whole mission, width 1500, 3 parameters, summaries", 5,
       [&] { return api->get("plot", mission).body.size(); });
  const Query month =
      QueryOf({{"p", "6"}, {"p", "20"}, {"p", "32"}, {"width", "1500"}, {"range", "month"}});
  Time("one month, width 1500, 3 parameters, records", 3,
       [&] { return api->get("plot", month).body.size(); });
  Time("one week, width 1500, 3 parameters, records", 3,
       [&] { return api->get("plot", week).body.size(); });
  Time("one day, width 1500, 3 parameters, records", 5,
       [&] { return api->get("plot", day).body.size(); });
  Time("now (newest record)", 5, [&] { return api->nowJson().size(); });
  Time("passes (the newest 200)", 1, [&] { return api->get("passes", {}).body.size(); });

  // The newest tenth of the mission, from the records.
  const std::string now = api->nowJson();
  const auto number = [&](const char* name) {
    return std::stoll(now.substr(now.find(name) + std::string(name).size()));
  };
  const long long first = number("\"firstMs\":"), last = number("\"lastMs\":");
  const Query tenth = QueryOf({{"p", "6"},
                               {"p", "20"},
                               {"p", "32"},
                               {"width", "1500"},
                               {"fromMs", std::to_string(last - (last - first) / 10)},
                               {"toMs", std::to_string(last)}});
  // Receptions per station and day over the longest range asked (4000 days).
  constexpr long long kDayMs = 24LL * 60 * 60 * 1000;
  const Query stations = QueryOf({{"fromMs", std::to_string(std::max(first, last - 3998 * kDayMs))},
                                  {"toMs", std::to_string(last)}});
  Time("stations, newest 4000 days, summaries", 5,
       [&] { return api->get("stations", stations).body.size(); });
  const auto fromRecords = ArchiveApi::Open(archive, {}, ArchiveApi::Options{false});
  Time("stations, newest 4000 days, records", 1,
       [&] { return fromRecords->get("stations", stations).body.size(); });
  Time("newest tenth of the mission, width 1500, 3 parameters, records", 1,
       [&] { return fromRecords->get("plot", tenth).body.size(); });
  Time("whole mission, width 1500, 3 parameters, records", 1,
       [&] { return fromRecords->get("plot", mission).body.size(); });
  std::printf("peak resident %.0f MiB\n", PeakResidentMiB());
  return 0;
}
