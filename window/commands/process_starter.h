#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QProcess;

namespace quorvex {

// How a started program ended.
struct ProcessEnd {
  bool crashed = false;
  int exitStatus = 0;
  QString lastErrorLine;  // its last non-empty line on standard error
};

// Starts an external program and returns at once, without waiting for it.
// The arguments reach the program as they are, one by one; no shell reads
// them, so blanks and shell characters in a path are only characters.
class ProcessStarter {
 public:
  using Finished = std::function<void(const ProcessEnd&)>;

  virtual ~ProcessStarter() = default;
  // False when the program cannot be started (not found, not executable);
  // otherwise `finished` is called once, from the event loop, when it ends.
  virtual bool start(const QString& program, const QStringList& arguments, Finished finished) = 0;
};

// The toolkit's process start; a bare program name is looked up on PATH.
class QtProcessStarter : public ProcessStarter {
 public:
  QtProcessStarter() = default;
  QtProcessStarter(const QtProcessStarter&) = delete;
  QtProcessStarter& operator=(const QtProcessStarter&) = delete;
  // A program still running gets a few seconds to end; it is not reported.
  ~QtProcessStarter() override;

  bool start(const QString& program, const QStringList& arguments, Finished finished) override;

 private:
  std::vector<QProcess*> running_;
};

// The last line of `output` that holds more than blanks, without its line
// end; "" when there is none.
QString LastNonEmptyLine(const QByteArray& output);

}  // namespace quorvex
