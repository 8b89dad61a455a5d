/*
 * Starts external programs through QProcess without waiting for them. Each started process stays
 * in running_ until its finished signal fires; the slot then hands the exit code, whether it
 * crashed and the last non-empty standard error line to the caller's callback. The destructor
 * disconnects every process still running, so that no callback comes late, waits up to five
 * seconds for each and deletes it.
 */
#include "window/commands/process_starter.h"

#include <QProcess>
#include <algorithm>

namespace quorvex {

QString LastNonEmptyLine(const QByteArray& output) {
  // Walks the lines from the end; trimming also drops a carriage return, so "ok\r\n" gives "ok".
  const QStringList lines = QString::fromLocal8Bit(output).split('\n');
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    const QString trimmed = line->trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return {};
}

QtProcessStarter::~QtProcessStarter() {
  constexpr int kGraceMs = 5000;
  for (QProcess* process : running_) {
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    process->waitForFinished(kGraceMs);
    delete process;
  }
}

bool QtProcessStarter::start(const QString& program, const QStringList& arguments,
                             Finished finished) {
  auto* process = new QProcess;
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start(program, arguments, QIODevice::ReadOnly);
  // A program that cannot be found fails at once; the wait is that short.
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  running_.push_back(process);
  QObject::connect(process, &QProcess::finished, process,
                   [this, process, finished = std::move(finished)](int exitCode,
                                                                   QProcess::ExitStatus status) {
                     ProcessEnd end;
                     end.crashed = status == QProcess::CrashExit;
                     end.exitStatus = exitCode;
                     end.lastErrorLine = LastNonEmptyLine(process->readAllStandardError());
                     // Taken out of running_ before deleteLater, so the destructor never waits on
                     // or deletes a process already handed over for deletion; it is not deleted at
                     // once because its own signal is still being delivered.
                     std::erase(running_, process);
                     process->deleteLater();
                     finished(end);
                   });
  return true;
}

}  // namespace quorvex
