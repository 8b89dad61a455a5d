#include "app/settings_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/configuration.h"

namespace quorvex {

SettingsFolders ChooseSettingsFolders(const std::string& programFolder) {
  const QString folder = QFile::decodeName(programFolder.c_str());
  const QFileInfo configuration(QDir(folder).filePath(kConfigurationFileName));
  // Whatever stands there under that name (even a link to nothing) marks the
  // folder as the operator's; reading it is the configuration reader's job.
  if (configuration.exists() || configuration.isSymLink()) return {programFolder, programFolder};

  const auto native = [](const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
  };
  SettingsFolders folders;
  folders.settings =
      native(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/quorvex");
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  folders.captures = native(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures
                                                                               : QDir::homePath());
  return folders;
}

}  // namespace quorvex
