#include "window/commands/open_command.h"

#include <sys/stat.h>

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

// A log set as the load loop's source. Each log takes two steps: its path
// is shown on the status line, and, once the window has painted it and
// handled what arrived (a cancel among it), it is read and the window
// brought up to date. The progress is the share of the set's bytes read.
class LogSetLoad : public LoadSource {
 public:
  LogSetLoad(DecoderState& state, OpenView& view, std::vector<std::string> logs,
             std::vector<LogProblem> problems, std::uint64_t bytesInSet, std::size_t setSize)
      : state_(state),
        view_(view),
        logs_(std::move(logs)),
        problems_(std::move(problems)),
        bytesInSet_(bytesInSet),
        setSize_(setSize),
        sink_(state.records) {}

  Step step(LoadLoop& loop) override {
    if (next_ == logs_.size()) return Step::Done;
    if (!shown_) {
      view_.showStatus({Shown(logs_[next_]), {}, {}});
      shown_ = true;
      return Step::More;
    }
    shown_ = false;
    read(logs_[next_++], loop);
    return next_ == logs_.size() ? Step::Done : Step::More;
  }

  void end(End end) override;

 private:
  void read(const std::string& path, LoadLoop& loop);
  int percent(std::uint64_t bytesRead) const {
    // A log may grow while it is read; the share stops at its end.
    return bytesInSet_ == 0
               ? 100
               : static_cast<int>(std::min<std::uint64_t>(100, bytesRead * 100 / bytesInSet_));
  }

  DecoderState& state_;
  OpenView& view_;
  const std::vector<std::string> logs_;
  std::vector<LogProblem> problems_;
  const std::uint64_t bytesInSet_;
  const std::size_t setSize_;  // the names of the set, logs or not
  StoreSink sink_;
  std::size_t next_ = 0;  // the log of the next step
  bool shown_ = false;    // its path is on the status line
  std::uint64_t bytesBefore_ = 0;
  std::size_t logsRead_ = 0;
  std::size_t logsStopped_ = 0;  // stopped by a cancel before their end
  std::uint64_t framesNotLoaded_ = 0;
  std::uint64_t shortFrames_ = 0;
};

void LogSetLoad::read(const std::string& path, LoadLoop& loop) {
  const std::string logPathBefore = state_.currentLogPath;
  state_.currentLogPath = path;
  view_.setBusy(true);
  LogReadResult result;
  LogSetCallbacks callbacks;
  callbacks.afterLog = [&result](const std::string&, const LogReadResult& read) {
    result = read;
    return true;
  };
  callbacks.progress = [&](std::uint64_t bytesRead) {
    loop.progress(percent(bytesBefore_ + bytesRead));
    loop.answer();
  };
  // A cancel stops a long log where it has got to.
  callbacks.stopRequested = [&loop] { return loop.ending(); };
  // A name swapped for a FIFO or a device since it was checked is refused
  // by the reader too, without waiting on it.
  callbacks.regularFilesOnly = true;
  DecodeLogSet({path}, state_.reader, sink_, callbacks);

  bytesBefore_ += result.statistics.bytes;
  ++logsRead_;
  if (result.stopped) ++logsStopped_;
  framesNotLoaded_ += result.statistics.recordsNotStored;
  shortFrames_ += result.statistics.shortFrames;
  if (!result.opened) {
    // A log that could not be opened gave nothing; exports and captures
    // stay with the log decoded before.
    state_.currentLogPath = logPathBefore;
    problems_.push_back({path, " was skipped: " + result.error});
  } else if (!result.error.empty()) {
    problems_.push_back({path, " could not be read in full: " + result.error});
  }
  view_.setBusy(false);
  view_.UpdateAfterLog();
}

void LogSetLoad::end(End end) {
  // The emptied store shows as such when no log was decoded.
  if (logsRead_ == 0 && setSize_ > 0) view_.UpdateAfterLog();

  std::stable_sort(
      problems_.begin(), problems_.end(),
      [](const LogProblem& a, const LogProblem& b) { return LogPathLess(a.path, b.path); });
  QStringList details;
  for (const LogProblem& problem : problems_) details << Shown(problem.path + problem.outcome);
  const QString skipped = Shown(SkippedFramesText(shortFrames_, framesNotLoaded_));
  if (!skipped.isEmpty()) details << skipped;
  // A cancel that came with the last log's end stopped nothing.
  if (end != End::Done && (logsStopped_ > 0 || logsRead_ < logs_.size())) {
    view_.showStatus({{},
                      QString("Loading cancelled: %1 of %2 logs read")
                          .arg(logsRead_ - logsStopped_)
                          .arg(setSize_),
                      details.join('\n')});
  } else if (!problems_.empty()) {
    // The first name that gave no log is named; the tooltip lists them all.
    QString outcome = Shown(problems_.front().outcome);
    if (problems_.size() > 1) outcome += QString(" (and %1 more)").arg(problems_.size() - 1);
    view_.showStatus({Shown(problems_.front().path), outcome, details.join('\n')});
  } else if (framesNotLoaded_ > 0) {
    // Only a load that dropped frames says so; the status line otherwise
    // keeps the path of the log decoded last, and the tooltip tells what was
    // skipped.
    view_.showStatus(
        {Shown(state_.currentLogPath), Shown(StoreFullOutcome(framesNotLoaded_)), skipped});
  } else if (!skipped.isEmpty()) {
    view_.showStatus({Shown(state_.currentLogPath), {}, skipped});
  }
}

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
  LogSetLoad load(state_, view_, std::move(logs), std::move(problems), bytesInSet, logSet_.size());
  loop_.run(load);
}

}  // namespace quorvex
