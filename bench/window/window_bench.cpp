// The main window with a full store of 10,000 records: selecting a parameter
// as bars and as a line, a navigator step, and start-up until the window is
// shown. "drawn" variants include the chart's layout and painting, which
// the toolkit does after the call returns, so they show what the user waits
// for.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QScrollBar>
#include <cstdio>
#include <memory>

#include "app/program.h"
#include "window/chart_frame.h"

namespace {

QApplication& Application() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

// What the event loop does after a command: chart items of the former
// drawing are deleted, then the window is laid out and painted.
void DeleteFormerItems() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A started program whose store holds 10,000 records of a long pass: one
// record every 5 seconds, values changing from record to record.
std::unique_ptr<quorvex::Program> FullProgram() {
  Application();
  auto program = std::make_unique<quorvex::Program>();
  program->start();
  quorvex::DecoderState& state = program->state();
  for (int n = 0; n < quorvex::kRecordCapacity; ++n) {
    quorvex::TelemetryRecord& record = state.records.at(state.records.AppendRecord());
    const int seconds = n * 5;
    char rxTime[64];
    std::snprintf(rxTime, sizeof rxTime, "Tue 2017-07-11 %02d:%02d:%02d.000 UTC",
                  (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
    record.rxTime = rxTime;
    for (int i = 0; i < quorvex::kParameterCount; ++i) record.values[i] = (n * (i + 3)) % 97 - 20;
  }
  program->window().UpdateAfterLog();
  DeleteFormerItems();
  QCoreApplication::processEvents();
  return program;
}

void Draw(quorvex::Program& program) {
  DeleteFormerItems();
  // Lays out the chart and paints the window's changed parts into its
  // backing store.
  QCoreApplication::processEvents();
  benchmark::DoNotOptimize(program.window().chartFrame()->chartView()->isVisible());
}

void SelectParameter(benchmark::State& state, bool bars, bool drawn) {
  auto program = FullProgram();
  program->window().chartFrame()->formCheck()->setChecked(bars);
  int parameter = 0;
  for (auto _ : state) {
    program->window().SelectParameter(parameter);
    if (drawn) {
      Draw(*program);
    } else {
      state.PauseTiming();
      DeleteFormerItems();
      state.ResumeTiming();
    }
    parameter = (parameter + 1) % quorvex::kParameterCount;
  }
}

void BM_SelectParameterBars(benchmark::State& state) {
  SelectParameter(state, true, false);
}
void BM_SelectParameterBarsDrawn(benchmark::State& state) {
  SelectParameter(state, true, true);
}
void BM_SelectParameterLine(benchmark::State& state) {
  SelectParameter(state, false, false);
}
void BM_SelectParameterLineDrawn(benchmark::State& state) {
  SelectParameter(state, false, true);
}

void BM_NavigatorStep(benchmark::State& state) {
  auto program = FullProgram();
  QScrollBar* navigator = program->window().navigator();
  bool forward = true;
  for (auto _ : state) {
    navigator->triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd
                                     : QAbstractSlider::SliderSingleStepSub);
    // The toolkit paints what changed: position text, values, record line.
    QCoreApplication::processEvents();
    forward = !forward;
  }
}

void BM_StartupUntilShown(benchmark::State& state) {
  Application();
  for (auto _ : state) {
    auto program = std::make_unique<quorvex::Program>();
    program->start();
    QCoreApplication::processEvents();
    state.PauseTiming();
    program.reset();
    DeleteFormerItems();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_SelectParameterBars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterBarsDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterLineDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavigatorStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupUntilShown)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
