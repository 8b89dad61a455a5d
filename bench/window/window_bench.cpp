// The main window with a full store of 10,000 records: selecting a parameter
// as bars and as a line, a navigator step, and start-up until the window is
// shown; the Open command over one log and over a set of 100 logs. "drawn"
// variants include the chart's layout and painting, which
// the toolkit does after the call returns, so they show what the user waits
// for.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "app/program.h"
#include "decoder/log_reader.h"
#include "tools/loggen/loggen.h"
#include "window/chart/chart_frame.h"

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

// A started program whose store holds the 10,000 records of one generated
// pass, decoded as Open would: the values of a real pass, whose bars stand
// tall and close, not small mixed ones.
std::unique_ptr<quorvex::Program> FullProgram() {
  Application();
  auto program = std::make_unique<quorvex::Program>();
  program->start();
  quorvex::DecoderState& state = program->state();
  quorvex::loggen::PassOptions options;
  options.records = quorvex::kRecordCapacity;
  options.secondsBetweenFrames = 5.0;
  const quorvex::loggen::Bytes log = quorvex::loggen::GeneratePass(options);
  quorvex::LogReader reader;
  quorvex::StoreSink sink(state.records);
  reader.decodeBytes(state.reader, sink, log);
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

// An open dialog that chooses the same names every time.
class ChoosingDialog : public quorvex::FileDialog {
 public:
  explicit ChoosingDialog(QString text) : text_(std::move(text)) {}
  quorvex::OpenDialogAnswer openLogs(QWidget*) override {
    return {quorvex::OpenDialogAnswer::Outcome::Chosen, text_};
  }

 private:
  QString text_;
};

// File > Open of `logCount` logs holding 10,000 records in all, until the
// window shows the last update painted. The logs are made once, before the
// timing.
void Open(benchmark::State& state, int logCount) {
  Application();
  QTemporaryDir folder;
  QString text = folder.path();
  for (int n = 0; n < logCount; ++n) {
    quorvex::loggen::PassOptions options;
    options.seed = static_cast<std::uint32_t>(n + 1);
    options.records = quorvex::kRecordCapacity / logCount;
    const QString name = QString("pass-%1.kss").arg(n, 3, 10, QChar('0'));
    quorvex::loggen::WriteFile(QFile::encodeName(folder.filePath(name)).toStdString(),
                               quorvex::loggen::GeneratePass(options));
    text += QChar(u'\0') + name;
  }
  ChoosingDialog dialog(text);
  quorvex::Program program(quorvex::Dialogs{nullptr, &dialog});
  program.start();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    program.window().openAction()->trigger();
    Draw(program);
  }
  if (program.state().records.recordCount() != quorvex::kRecordCapacity)
    state.SkipWithError("the logs did not fill the store");
}

void BM_OpenOneLog(benchmark::State& state) {
  Open(state, 1);
}
void BM_OpenSetOf100Logs(benchmark::State& state) {
  Open(state, 100);
}

}  // namespace

BENCHMARK(BM_SelectParameterBars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterBarsDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectParameterLineDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavigatorStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupUntilShown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOneLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSetOf100Logs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
