// Import rate into the archive on a PostgreSQL server on the same machine:
// a throw-away server started by the benchmark (as the tests start theirs),
// a KISS log of 50,000 telemetry frames imported into a fresh database, and
// the same log imported again (every reception a duplicate).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

constexpr int kFrames = 50'000;

archivetest::PostgresServer& Server() {
  static archivetest::PostgresServer server;
  if (!server.ready()) {
    std::fprintf(stderr, "postgres_archive_bench: %s\n", server.error().c_str());
    std::exit(1);
  }
  return server;
}

const std::string& Log() {
  static testsupport::TempFolder folder;
  static const std::string path = [] {
    loggen::PassOptions options;
    options.records = kFrames;
    options.start = "2023-05-01 00:00:00.000";
    const std::string log = (folder / "pass.kss").string();
    if (!loggen::WriteFile(log, loggen::GeneratePass(options))) std::exit(1);
    return log;
  }();
  return path;
}

void Import(benchmark::State& state, bool again) {
  static int databases = 0;
  archive::FileImport result;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string uri = Server().newDatabase("bench" + std::to_string(++databases));
    if (again) {
      auto store = archive::OpenArchiveByName(uri, archive::OpenMode::ReadWriteCreate);
      archive::ImportFile(*store, Log(), {});
    }
    state.ResumeTiming();
    auto store = archive::OpenArchiveByName(uri, archive::OpenMode::ReadWriteCreate);
    result = archive::ImportFile(*store, Log(), {});
    if (!result.error.empty()) state.SkipWithError(result.error.c_str());
  }
  state.counters["receptions_per_second"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["new_frames"] = static_cast<double>(result.counts.newFrames);
  state.counters["duplicates"] = static_cast<double>(result.counts.duplicates);
}

void BM_PostgresImportKissLog(benchmark::State& state) { Import(state, false); }
BENCHMARK(BM_PostgresImportKissLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PostgresImportAgain(benchmark::State& state) { Import(state, true); }
BENCHMARK(BM_PostgresImportAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
