#include "window/archive/open_archive_command.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <memory>

#include "archive/postgres_archive.h"
#include "archive_records/archive_records.h"
#include "decoder/log_reader.h"
#include "window/commands/open_command.h"

namespace quorvex {
namespace {

QString Shown(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ArchiveDescription DescribeArchive(const std::string& name) {
  ArchiveDescription description;
  try {
    // The archive's own checks refuse a FIFO, a device or a folder by name.
    description.summary = archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly)->summary();
  } catch (const archive::ArchiveError& error) {
    description.error = "Cannot read the archive " + ShownArchiveName(name) + ": " + error.message;
  }
  return description;
}

void OpenArchiveCommand::refuse(const QString& text) {
  messageBox_.show(view_.dialogParent(), "Open Archive", text, MessageIcon::None);
}

void OpenArchiveCommand::run() {
  if (running_) return;
  const ArchiveChoice choice = dialog_.askForArchive(view_.dialogParent(), DescribeArchive);
  if (!choice.confirmed || choice.name.empty()) return;

  archive::TimeRange range;
  for (const auto& [text, end, bound] :
       {std::tuple(choice.from, false, &range.fromMs), std::tuple(choice.to, true, &range.toMs)}) {
    if (text.isEmpty()) continue;
    const std::optional<std::int64_t> time = ArchiveQueryTime(text.toStdString(), end);
    if (!time) {
      refuse(QString("%1 is no time: a time reads \"YYYY-MM-DD hh:mm:ss\" (UTC)")
                 .arg(end ? "To" : "From"));
      return;
    }
    *bound = *time;
  }
  if (range.fromMs > range.toMs) {
    refuse("From lies after To: no record lies between them");
    return;
  }

  // Nothing of the window changes before the archive is open.
  std::unique_ptr<archive::ArchiveStore> store;
  try {
    store = archive::OpenArchiveByName(choice.name, archive::OpenMode::ReadOnly);
  } catch (const archive::ArchiveError& error) {
    refuse(Shown("Cannot open the archive " + ShownArchiveName(choice.name) + ": " +
                 error.message));
    return;
  }
  running_ = true;
  cancelRequested_ = false;
  load(*store, choice.name, range);
  running_ = false;
  if (afterLoad_) afterLoad_();
}

void OpenArchiveCommand::cancel() {
  if (running_) cancelRequested_ = true;
}

void OpenArchiveCommand::load(archive::ArchiveStore& store, const std::string& name,
                              archive::TimeRange range) {
  const QString shownName = Shown(ShownArchiveName(name));
  view_.SetParameterCaptions();
  view_.clearValueBoxes();
  state_.records.ClearRecordStore();
  // Exports and captures go beside an archive file, as beside a log; a
  // server's archive has no folder, so they name no input file.
  state_.currentLogPath = archive::IsPostgresArchiveName(name) ? std::string() : name;
  source_ = {name, range};
  view_.showStatus({shownName, {}});
  // Paints the status line and handles input that has arrived, a cancel
  // among it.
  QCoreApplication::processEvents();
  view_.setBusy(true);
  view_.showLoadProgress(0);

  std::string error;
  ArchiveLoad result;
  try {
    // The progress is the share of the range's time read; an open end of
    // the range is the archive's first or last time.
    if (range.fromMs == archive::TimeRange{}.fromMs || range.toMs == archive::TimeRange{}.toMs) {
      const archive::ArchiveSummary summary = store.summary();
      range.fromMs = std::max(range.fromMs, summary.firstMs);
      range.toMs = std::min(range.toMs, summary.lastMs);
    }
    const double span = std::max<double>(1, static_cast<double>(range.toMs - range.fromMs));
    StoreSink sink(state_.records);
    sinceEvents_.start();
    bool storeFull = false;
    result = LoadArchiveRecords(store, source_.range, sink, [&](std::int64_t timeMs) {
      if (!storeFull && state_.records.recordCount() == kRecordCapacity) {
        // The records show while the frames beyond the store are counted.
        storeFull = true;
        view_.setBusy(false);
        view_.UpdateAfterLog();
        view_.setBusy(true);
      }
      if (sinceEvents_.elapsed() >= static_cast<qint64>(eventInterval_.count())) {
        const double share = static_cast<double>(timeMs - range.fromMs) / span;
        view_.showLoadProgress(static_cast<int>(std::clamp(share, 0.0, 1.0) * 100));
        QCoreApplication::processEvents();
        sinceEvents_.restart();
      }
      return !cancelRequested_;
    });
  } catch (const archive::ArchiveError& failure) {
    error = failure.message;
  }
  view_.setBusy(false);
  view_.showLoadProgress(-1);
  view_.UpdateAfterLog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const QString skipped = Shown(SkippedFramesText(0, result.notStored));
  if (!error.empty()) {
    view_.showStatus({shownName, Shown(" could not be read in full: " + error), skipped});
    refuse(Shown("Cannot read the archive " + ShownArchiveName(name) + ": " + error));
  } else if (result.stopped) {
    view_.showStatus({{},
                      QString("Loading cancelled: %1 records of the archive read")
                          .arg(result.records + result.notStored),
                      shownName});
  } else if (result.notStored > 0) {
    view_.showStatus({shownName, Shown(StoreFullOutcome(result.notStored)), skipped});
  }
}

}  // namespace quorvex
