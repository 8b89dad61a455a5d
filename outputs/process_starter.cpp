/*
 * Hands the detached start straight to the toolkit and returns its result.
 */
#include "outputs/process_starter.h"

#include <QProcess>

namespace quorvex {

bool QtProcessStarter::startDetached(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

}  // namespace quorvex
