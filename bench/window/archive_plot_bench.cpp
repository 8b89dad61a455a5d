// The plot window over an archive's whole range, as File > Plot… shows it
// after Open Archive: the time from the start of the load to the window's
// first picture, its CPU time, and the bytes the plot holds per record.
// Then Open Archive of the whole range into the main window: its first
// 10,000 records into the store, the frames beyond them counted.
//
//   archive_plot_bench ARCHIVE [REPEATS]
//
// One load of an archive of millions of records takes seconds and its
// making minutes, so this is a program run by hand over an archive made
// beforehand (see bench/README.md), not a Google Benchmark. Runs under
// QT_QPA_PLATFORM=offscreen.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "analysis/plot_data.h"
#include "archive/store/archive_store.h"
#include "window/archive/archive_dialog.h"
#include "window/form/form1.h"
#include "window/main_commands.h"
#include "window/plot/plot_canvas.h"
#include "window/plot/plot_window.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Chooses the archive and its whole range, as a person who takes the
// dialog's own range does.
class WholeArchive : public quorvex::ArchiveDialog {
 public:
  explicit WholeArchive(std::string name) : name_(std::move(name)) {}
  quorvex::ArchiveChoice askForArchive(QWidget*, const quorvex::ArchiveChoice&,
                                       const Describe&) override {
    return {true, name_, {}, {}};
  }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: archive_plot_bench ARCHIVE [REPEATS]\n");
    return 2;
  }
  const std::string archive = argv[1];
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  QApplication application(argc, argv);
  const long residentBefore = PeakResidentKiB();

  quorvex::PlotWindow window;
  window.resize(1100, 700);
  window.show();
  QCoreApplication::processEvents();
  std::printf("%-8s %10s %10s %10s %12s %14s\n", "run", "records", "wall s", "CPU s",
              "bytes/record", "peak RSS MiB");
  for (int run = 1; run <= repeats; ++run) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuSeconds();
    window.loadArchive(archive, quorvex::archive::TimeRange{});
    // The archive is read on a thread of its own while the events run.
    while (window.reading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The first picture: the canvas painted over the whole range.
    const QImage picture = window.canvas()->grab().toImage();
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpuSeconds = CpuSeconds() - cpu;
    const std::size_t records = window.columns().size();
    std::printf("%-8d %10zu %10.2f %10.2f %12.1f %14.0f\n", run, records, wallSeconds, cpuSeconds,
                records == 0 ? 0.0
                             : static_cast<double>(window.columns().memoryBytes()) /
                                   static_cast<double>(records),
                static_cast<double>(PeakResidentKiB() - residentBefore) / 1024);
    if (picture.isNull()) return 1;
  }
  std::printf("%s\n", window.statusText().toStdString().c_str());

  // Open Archive remembers its choice; the bench's stays out of the user's
  // settings.
  const QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  quorvex::DecoderState state;
  quorvex::Form1 form(state);
  form.SetParameterCaptions();
  WholeArchive dialog(archive);
  quorvex::CommandParts parts;
  parts.archiveDialog = &dialog;
  quorvex::MainCommands commands(state, form, parts);
  form.show();
  QCoreApplication::processEvents();
  QElapsedTimer wall;
  wall.start();
  const double cpu = CpuSeconds();
  form.openArchiveAction()->trigger();
  std::printf("Open Archive: %d records in the store, %.2f s wall, %.2f s CPU: %s\n",
              state.records.recordCount(), static_cast<double>(wall.nsecsElapsed()) / 1e9,
              CpuSeconds() - cpu, form.statusText().toStdString().c_str());
  return 0;
}
