#include "window/commands/open_command.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "window/commands/dialog_selection.h"

namespace quorvex {
namespace {

QString Shown(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

struct LogCheck {
  std::string reason;  // "" for a log to read
  std::uint64_t size = 0;
};

// stat() only looks at the name: it neither opens a FIFO nor reads a device.
LogCheck CheckLog(const std::string& path) {
  // The system's calls end a name at its first NUL, so such a name would
  // read another file than the one it names.
  if (path.find('\0') != std::string::npos) return {"its name holds a NUL character"};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return {"it is a symbolic link to nothing"};
    if (error == ENOENT) return {"there is no such file"};
    return {std::strerror(error)};
  }
  if (S_ISREG(info.st_mode)) return {"", static_cast<std::uint64_t>(info.st_size)};
  if (S_ISDIR(info.st_mode)) return {"it is a folder"};
  if (S_ISFIFO(info.st_mode)) return {"it is a pipe"};
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return {"it is a device"};
  if (S_ISSOCK(info.st_mode)) return {"it is a socket"};
  return {"it is no regular file"};
}

// A name of the set that gave no log, or one that was not read whole.
struct LogProblem {
  std::string path;
  std::string outcome;  // follows the path on the status line
};

}  // namespace

std::string NotALogReason(const std::string& path) {
  return CheckLog(path).reason;
}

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
  if (decode && afterLoad_) afterLoad_();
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

void OpenCommand::cancel() {
  if (running_) cancelRequested_ = true;
}

// Called as bytes are read: at most once an interval, the progress is shown
// and the window handles what has arrived, a cancel among it.
void OpenCommand::answerEvents(std::uint64_t bytesRead, std::uint64_t bytesInSet) {
  if (sinceEvents_.isValid() &&
      sinceEvents_.elapsed() < static_cast<qint64>(eventInterval_.count()))
    return;
  // A log may grow while it is read; the share stops at its end.
  const std::uint64_t percent =
      bytesInSet == 0 ? 100 : std::min<std::uint64_t>(100, bytesRead * 100 / bytesInSet);
  view_.showLoadProgress(static_cast<int>(percent));
  QCoreApplication::processEvents();
  sinceEvents_.restart();
}

void OpenCommand::decodeLogSet() {
  // Only regular files are read; the rest of the set is named afterwards.
  std::vector<LogProblem> problems;
  std::vector<std::string> logs;
  std::uint64_t bytesInSet = 0;
  for (const std::string& path : logSet_) {
    const LogCheck check = CheckLog(path);
    if (check.reason.empty()) {
      logs.push_back(path);
      bytesInSet += check.size;
    } else {
      problems.push_back({path, " was skipped: " + check.reason});
    }
  }

  cancelRequested_ = false;
  std::uint64_t framesNotLoaded = 0;
  std::uint64_t shortFrames = 0;
  std::string logPathBefore;
  StoreSink sink(state_.records);
  LogSetCallbacks callbacks;
  callbacks.beforeLog = [&](const std::string& path) {
    view_.showStatus({Shown(path), {}, {}});
    // Paints the status line and handles input that has arrived.
    QCoreApplication::processEvents();
    sinceEvents_.restart();
    if (cancelRequested_) return false;
    logPathBefore = state_.currentLogPath;
    state_.currentLogPath = path;
    view_.setBusy(true);
    return true;
  };
  std::size_t logsStopped = 0;  // stopped by a cancel before their end
  callbacks.afterLog = [&](const std::string& path, const LogReadResult& result) {
    if (result.stopped) ++logsStopped;
    framesNotLoaded += result.statistics.recordsNotStored;
    shortFrames += result.statistics.shortFrames;
    if (!result.opened) {
      // A log that could not be opened gave nothing; exports and captures
      // stay with the log decoded before.
      state_.currentLogPath = logPathBefore;
      problems.push_back({path, " was skipped: " + result.error});
    } else if (!result.error.empty()) {
      problems.push_back({path, " could not be read in full: " + result.error});
    }
    view_.setBusy(false);
    view_.UpdateAfterLog();
    // The chart hands the items of its former drawing over for deletion once
    // control returns to the event loop; a long set would pile them up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !cancelRequested_;
  };
  callbacks.progress = [&](std::uint64_t bytesRead) { answerEvents(bytesRead, bytesInSet); };
  // A cancel stops a long log where it has got to, not only between logs.
  callbacks.stopRequested = [this] { return cancelRequested_; };
  // A name swapped for a FIFO or a device since the check above is refused
  // by the reader too, without waiting on it.
  callbacks.regularFilesOnly = true;

  view_.showLoadProgress(0);
  sinceEvents_.start();
  const LogSetResult result = DecodeLogSet(logs, state_.reader, sink, callbacks);
  view_.showLoadProgress(-1);
  // The emptied store shows as such when no log was decoded.
  if (result.logsDecoded == 0 && !logSet_.empty()) view_.UpdateAfterLog();

  std::stable_sort(problems.begin(), problems.end(),
                   [](const LogProblem& a, const LogProblem& b) { return LogPathLess(a.path, b.path); });
  QStringList details;
  for (const LogProblem& problem : problems) details << Shown(problem.path + problem.outcome);
  const QString skipped = Shown(SkippedFramesText(shortFrames, framesNotLoaded));
  if (!skipped.isEmpty()) details << skipped;
  // A cancel that came with the last log's end stopped nothing.
  if (result.stopped && (logsStopped > 0 || result.logsDecoded < logs.size())) {
    view_.showStatus({{},
                      QString("Loading cancelled: %1 of %2 logs read")
                          .arg(result.logsDecoded - logsStopped)
                          .arg(logSet_.size()),
                      details.join('\n')});
  } else if (!problems.empty()) {
    // The first name that gave no log is named; the tooltip lists them all.
    QString outcome = Shown(problems.front().outcome);
    if (problems.size() > 1) outcome += QString(" (and %1 more)").arg(problems.size() - 1);
    view_.showStatus({Shown(problems.front().path), outcome, details.join('\n')});
  } else if (framesNotLoaded > 0) {
    // Only a load that dropped frames says so; the status line otherwise
    // keeps the path of the log decoded last, and the tooltip tells what was
    // skipped.
    view_.showStatus({Shown(state_.currentLogPath), Shown(StoreFullOutcome(framesNotLoaded)),
                      skipped});
  } else if (!skipped.isEmpty()) {
    view_.showStatus({Shown(state_.currentLogPath), {}, skipped});
  }
}

}  // namespace quorvex
