#include "app/settings_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "analysis/limits.h"
#include "app/configuration.h"

namespace quorvex {
namespace {

std::string Native(const QString& path) {
  return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

// Whatever stands in `folder` under `name` (even a link to nothing) is the
// operator's file; reading it is its reader's job.
bool Holds(const QString& folder, const char* name) {
  const QFileInfo file(QDir(folder).filePath(name));
  return file.exists() || file.isSymLink();
}

QStringList ConfigurationFolderList() {
  QString userFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // A relative XDG_CONFIG_HOME, which the toolkit takes as it stands, counts
  // as none.
  if (!QDir::isAbsolutePath(userFolder)) userFolder = QDir::homePath() + "/.config";
  QStringList folders{userFolder + "/quorvex"};
  const QString systemFolders = qEnvironmentVariable("XDG_CONFIG_DIRS");
  const QStringList entries =
      systemFolders.isEmpty() ? QStringList{"/etc/xdg"} : systemFolders.split(':');
  for (const QString& entry : entries) {
    // A relative entry would read differently from every working folder.
    if (QDir::isAbsolutePath(entry)) folders.append(QDir::cleanPath(entry + "/quorvex"));
  }
  return folders;
}

// The first of `folders` that holds `name`, else the first (the user's).
QString FolderHolding(const QStringList& folders, const char* name) {
  for (const QString& folder : folders) {
    if (Holds(folder, name)) return folder;
  }
  return folders.front();
}

}  // namespace

std::vector<std::string> ConfigurationFolders() {
  std::vector<std::string> folders;
  for (const QString& folder : ConfigurationFolderList()) folders.push_back(Native(folder));
  return folders;
}

SettingsFolders ChooseSettingsFolders(const std::string& programFolder) {
  const QString folder = QFile::decodeName(programFolder.c_str());
  if (Holds(folder, kConfigurationFileName)) return {programFolder, programFolder, programFolder};

  const QStringList configurationFolders = ConfigurationFolderList();
  SettingsFolders folders;
  folders.settings = Native(FolderHolding(configurationFolders, kConfigurationFileName));
  folders.limits = Native(FolderHolding(configurationFolders, kLimitsFileName));
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  folders.captures =
      Native(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
  return folders;
}

}  // namespace quorvex
