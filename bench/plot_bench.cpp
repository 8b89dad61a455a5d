// Redraw of the analysis plot with a million records, and the memory of its
// columns. Run: build/bin/plot_bench (QT_QPA_PLATFORM=offscreen is set here).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/plot_data.h"
#include "plot/plot_painter.h"

namespace quorvex {
namespace {

constexpr std::size_t kRecords = 1000000;
constexpr int kPassRecords = 600;        // ten minutes, one record a second
constexpr double kPassInterval = 5400;   // a pass every 90 minutes
constexpr double kStart = 1499731200;    // 2017-07-11 00:00 UTC

// The three parameters drawn: Battery Volt, -Y Temp and Battery Temp.
const std::vector<int> kDrawn = {6, 15, 20};

// A million records in passes: about 104 days of telemetry, with the values
// of `parameters`.
std::unique_ptr<PlotColumns> MakeColumns(std::size_t records, PlotParameters parameters) {
  auto columns = std::make_unique<PlotColumns>(parameters);
  columns->reserve(records);
  std::array<double, kParameterCount> values{};
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < records; ++i) {
    const double pass = static_cast<double>(i / kPassRecords);
    const double time = kStart + pass * kPassInterval + static_cast<double>(i % kPassRecords);
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 24) / 256.0;
    values[6] = 7.6 + 0.4 * std::sin(pass / 50.0) + 0.1 * noise;       // Battery Volt
    values[20] = 15 + 8 * std::sin(pass / 16.0) + noise;                // Battery Temp
    values[15] = 10 * std::sin(static_cast<double>(i % kPassRecords) / 95.0) + noise;  // -Y Temp
    columns->append(time, static_cast<std::uint32_t>(i + 1), values);
  }
  columns->finish();
  return columns;
}

const PlotColumns& Columns() {
  static const std::unique_ptr<PlotColumns> columns = MakeColumns(kRecords, PlotParametersOf(kDrawn));
  return *columns;
}

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "plot_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* application = new QGuiApplication(argc, argv);
  (void)application;
}

// Draws Battery Volt, Battery Temp and -Y Temp (two panels) into a
// 1200 x 800 image, as the window repaints.
void Redraw(benchmark::State& state, bool onePass, bool decimate) {
  EnsureApplication();
  const PlotColumns& columns = Columns();
  PlotRequest request;
  request.columns = &columns;
  request.parameters = kDrawn;
  request.decimate = decimate;
  if (onePass) {
    // The middle pass and a minute either side.
    const double passStart = kStart + 833 * kPassInterval;
    request.t0 = passStart - 60;
    request.t1 = passStart + kPassRecords + 60;
  } else {
    std::tie(request.t0, request.t1) = FullTimeRange(columns);
  }
  const std::size_t shown = columns.upperBound(request.t1) - columns.lowerBound(request.t0);
  QImage image(1200, 800, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&image);
    PaintPlot(painter, image.rect(), request);
    painter.end();
    benchmark::DoNotOptimize(image.bits());
  }
  state.counters["records_shown"] = static_cast<double>(shown);
}

void BM_PlotRedrawFullRange(benchmark::State& state) {
  Redraw(state, false, true);
}
void BM_PlotRedrawOnePass(benchmark::State& state) {
  Redraw(state, true, true);
}
// For comparison: a line through every record, without the min/max per
// pixel column.
void BM_PlotRedrawEveryRecordFullRange(benchmark::State& state) {
  Redraw(state, false, false);
}

// Building the columns' time order and min/max summary once per load.
void BM_PlotColumnsFinish(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto columns = std::make_unique<PlotColumns>(PlotParametersOf(kDrawn));
    columns->reserve(kRecords);
    std::array<double, kParameterCount> values{};
    for (std::size_t i = 0; i < kRecords; ++i) {
      values[6] = static_cast<double>(i % 97);
      columns->append(kStart + static_cast<double>(i), static_cast<std::uint32_t>(i + 1), values);
    }
    state.ResumeTiming();
    columns->finish();
    benchmark::DoNotOptimize(columns->size());
  }
}

// The columns of a million records with the three parameters drawn (range
// argument 3) or with all 41.
void BM_PlotColumnsMemory(benchmark::State& state) {
  const std::unique_ptr<PlotColumns> all =
      state.range(0) == 3 ? nullptr : MakeColumns(kRecords, PlotParameters().set());
  const PlotColumns& columns = all ? *all : Columns();
  for (auto _ : state) benchmark::DoNotOptimize(columns.memoryBytes());
  const double bytes = static_cast<double>(columns.memoryBytes());
  state.counters["records"] = static_cast<double>(columns.size());
  state.counters["MiB"] = bytes / (1024.0 * 1024.0);
  state.counters["bytes_per_record"] = bytes / static_cast<double>(columns.size());
}

BENCHMARK(BM_PlotRedrawFullRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotRedrawOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotRedrawEveryRecordFullRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotColumnsFinish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlotColumnsMemory)->Arg(3)->Arg(kParameterCount)->Iterations(1);

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
