#pragma once

#include <QString>
#include <QStringList>

namespace quorvex {

// Starts an external program and returns at once, without waiting for it.
// The arguments reach the program as they are, one by one; no shell reads
// them, so blanks and shell characters in a path are only characters.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // False when the program cannot be started (not found, not executable).
  virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

// The toolkit's detached start; a bare program name is looked up on PATH.
class QtProcessStarter : public ProcessStarter {
 public:
  bool startDetached(const QString& program, const QStringList& arguments) override;
};

}  // namespace quorvex
