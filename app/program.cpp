#include "app/program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include "app/artwork.h"
#include "app/configuration.h"
#include "app/settings_folders.h"
#include "analysis/limits.h"

namespace quorvex {

std::string ProgramFolder() {
  return QFile::encodeName(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()))
      .toStdString();
}

std::string FolderPrefix(const std::string& folder) {
  return folder + QDir::separator().toLatin1();
}

Program::Program(Dialogs dialogs, ProcessStarter* converterStarter)
    : window_(state_),
      commands_(state_, window_, {dialogs, converterStarter, [this] { showInfo(); }}) {
  window_.setWindowIcon(ProgramIcon());
}

Program::~Program() {
  // Exit closes the About window with the main window.
  delete info_.data();
}

void Program::showInfo() {
  if (info_ == nullptr) {
    info_ = new AboutWindow;
    info_->setWindowIcon(ProgramIcon());
    info_->centreOnScreen();
  }
  info_->show();
  info_->raise();
  info_->activateWindow();
}

void Program::Load(const std::string& settingsFolder, const std::string& captureFolder,
                   const std::string& limitsFolder) {
  window_.SetParameterCaptions();
  const std::string prefix = FolderPrefix(settingsFolder);
  ConfigurationReader reader({FolderPrefix(captureFolder), true, {}});
  // The file is optional: without it the defaults stay, and nothing about it
  // is ever shown.
  reader.readFile(prefix + kConfigurationFileName);
  state_.imagePath = reader.settings().imagePath;
  state_.converter = reader.settings().converter;
  window_.setCaptureButtonShown(reader.settings().captureButtonShown);
  // The operator's limits: no file, no limits; lines that cannot be used are
  // named once in the status line.
  const LimitsReadResult limits = ReadLimitsFile(FolderPrefix(limitsFolder) + kLimitsFileName);
  window_.setLimits(limits.table);
  limitProblems_ = QString::fromStdString(LimitProblemsText(limits));
  if (!limitProblems_.isEmpty()) window_.setStatusText(limitProblems_);
}

void Program::start(std::vector<std::string> logs) {
  const SettingsFolders folders = ChooseSettingsFolders(ProgramFolder());
  Load(folders.settings, folders.captures, folders.limits);
  window_.placeOnScreen();
  window_.show();
  if (!logs.empty()) {
    // Once the event loop runs, so that the window is drawn while they load.
    QTimer::singleShot(0, &window_, [this, logs = std::move(logs)]() mutable {
      commands_.open().openPaths(std::move(logs));
      // The load wrote over the complaints; they come back, as at a start
      // without logs, and what the load said stays in the tooltip.
      if (!limitProblems_.isEmpty())
        window_.showStatus({{}, limitProblems_, window_.statusLine()->toolTip()});
    });
  }
}

}  // namespace quorvex
