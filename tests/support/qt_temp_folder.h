#pragma once

// The tests' temporary folder as the Qt tests name its paths. Header only:
// the support library itself needs no Qt.

#include <QFile>
#include <QString>

#include "tests/support/temp_folder.h"

namespace quorvex::testsupport {

class QtTempFolder : public TempFolder {
 public:
  // The folder, and `name` inside it, as Qt paths.
  QString path() const { return QFile::decodeName(TempFolder::path().c_str()); }
  QString filePath(const QString& name) const { return path() + u'/' + name; }
};

}  // namespace quorvex::testsupport
