#pragma once

// Keeps the user's settings of a test in a folder of its own. ctest runs test
// processes side by side; with one shared settings file, one test's remembered
// choice would show up in another's. Header only: the support library itself
// needs no Qt.

#include <QFile>
#include <QSettings>
#include <filesystem>

namespace quorvex::testsupport {

// QSettings objects made after this call read and write under `folder`.
inline void KeepSettingsIn(const std::filesystem::path& folder) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QFile::decodeName((folder / "settings").c_str()));
}

}  // namespace quorvex::testsupport
