#include "window/open_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "window/dialog_selection.h"
#include "window/form1.h"

namespace quorvex {

std::string StoreFullStatusText(const std::string& logPath, std::uint64_t framesNotLoaded) {
  return logPath + ": the store is full at " + std::to_string(kRecordCapacity) + " records; " +
         std::to_string(framesNotLoaded) +
         (framesNotLoaded == 1 ? " telemetry frame was" : " telemetry frames were") + " not loaded";
}

void OpenCommand::run() {
  // The events that run before each log may start a second Open; the set in
  // hand is decoded to its end instead.
  if (running_) return;
  running_ = true;

  form_.SetParameterCaptions();
  form_.clearValueBoxes();
  state_.records.ClearRecordStore();
  if (askForLogSet()) decodeLogSet();

  running_ = false;
}

// False when the command ends without decoding: the names did not fit.
bool OpenCommand::askForLogSet() {
  const OpenDialogAnswer answer = form_.fileDialog().openLogs(&form_);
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
      form_.messageBox().show(&form_, QString(), QString::fromUtf8(kTooManyFilesMessage),
                              MessageIcon::None);
      return false;
  }
  return false;
}

void OpenCommand::decodeLogSet() {
  std::uint64_t framesNotLoaded = 0;
  for (const std::string& path : logSet_) {
    state_.currentLogPath = path;
    form_.setStatusText(QFile::decodeName(path.c_str()));
    // Paints the status line and handles input that has arrived.
    QCoreApplication::processEvents();
    form_.setCursor(Qt::WaitCursor);
    framesNotLoaded += DecodeLogFile(state_, path).statistics.recordsNotStored;
    form_.UpdateAfterLog();
    // The chart hands the items of its former drawing over for deletion once
    // control returns to the event loop; a long set would pile them up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  if (!logSet_.empty() && state_.records.full())
    form_.setStatusText(
        QFile::decodeName(StoreFullStatusText(state_.currentLogPath, framesNotLoaded).c_str()));
}

}  // namespace quorvex
