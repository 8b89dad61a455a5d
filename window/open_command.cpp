#include "window/open_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "window/dialog_selection.h"

namespace quorvex {
namespace {

QString Shown(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

std::string StoreFullOutcome(std::uint64_t framesNotLoaded) {
  return ": store full, " + Counted(framesNotLoaded, " frame", " frames") + " not loaded";
}

std::string StoreFullStatusText(const std::string& logPath, std::uint64_t framesNotLoaded) {
  return logPath + StoreFullOutcome(framesNotLoaded);
}

std::string SkippedFramesText(std::uint64_t shortFrames, std::uint64_t framesNotLoaded) {
  std::string text;
  if (shortFrames > 0)
    text += "Skipped in this log set: " +
            Counted(shortFrames, " telemetry frame", " telemetry frames") +
            " too short to decode";
  if (framesNotLoaded > 0) {
    text += text.empty() ? "Skipped in this log set: " : "\n";
    text += Counted(framesNotLoaded, " telemetry frame", " telemetry frames") +
            " beyond the store's " + std::to_string(kRecordCapacity) + " records";
  }
  return text;
}

void OpenCommand::run() {
  open(Choice::FromDialog, {});
}

void OpenCommand::openPaths(std::vector<std::string> paths) {
  if (paths.empty()) return;
  open(Choice::Given, std::move(paths));
}

void OpenCommand::open(Choice choice, std::vector<std::string> given) {
  // The events that run before each log may start a second Open (or bring
  // a drop); the set in hand is decoded to its end instead.
  if (running_) return;
  running_ = true;

  view_.SetParameterCaptions();
  view_.clearValueBoxes();
  state_.records.ClearRecordStore();
  bool decode = true;
  if (choice == Choice::FromDialog) {
    decode = askForLogSet();
  } else {
    logSet_ = std::move(given);
    SortLogSet(logSet_);
  }
  if (decode) decodeLogSet();

  running_ = false;
}

// False when the command ends without decoding: the names did not fit.
bool OpenCommand::askForLogSet() {
  const OpenDialogAnswer answer = fileDialog_.openLogs(view_.dialogParent());
  switch (answer.outcome) {
    case OpenDialogAnswer::Outcome::Chosen:
      logSet_ = ParseDialogSelection(QFile::encodeName(answer.text).toStdString(),
                                     QDir::separator().toLatin1());
      SortLogSet(logSet_);
      return true;
    case OpenDialogAnswer::Outcome::Cancelled:
      // The set chosen before is decoded again.
      return true;
    case OpenDialogAnswer::Outcome::DoesNotFit:
      messageBox_.show(view_.dialogParent(), QString(), QString::fromUtf8(kTooManyFilesMessage),
                       MessageIcon::None);
      return false;
  }
  return false;
}

void OpenCommand::decodeLogSet() {
  std::uint64_t framesNotLoaded = 0;
  std::uint64_t shortFrames = 0;
  StoreSink sink(state_.records);
  LogSetCallbacks callbacks;
  callbacks.beforeLog = [this](const std::string& path) {
    state_.currentLogPath = path;
    view_.showStatus({Shown(path), {}, {}});
    // Paints the status line and handles input that has arrived.
    QCoreApplication::processEvents();
    view_.setBusy(true);
    return true;
  };
  callbacks.afterLog = [&](const std::string&, const LogReadResult& result) {
    framesNotLoaded += result.statistics.recordsNotStored;
    shortFrames += result.statistics.shortFrames;
    view_.setBusy(false);
    view_.UpdateAfterLog();
    // The chart hands the items of its former drawing over for deletion once
    // control returns to the event loop; a long set would pile them up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
  };
  DecodeLogSet(logSet_, state_.reader, sink, callbacks);
  // Only a load that dropped frames says so; the status line otherwise keeps
  // the path of the log decoded last, and the tooltip tells what was skipped.
  const QString skipped = Shown(SkippedFramesText(shortFrames, framesNotLoaded));
  if (framesNotLoaded > 0)
    view_.showStatus({Shown(state_.currentLogPath), Shown(StoreFullOutcome(framesNotLoaded)),
                      skipped});
  else if (!skipped.isEmpty())
    view_.showStatus({Shown(state_.currentLogPath), {}, skipped});
}

}  // namespace quorvex
