#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "app/about_window.h"
#include "app/configuration.h"
#include "window/commands/dialogs.h"
#include "window/commands/process_starter.h"
#include "window/commands/program_state.h"
#include "window/form/form1.h"
#include "window/main_commands.h"

namespace quorvex {

// The folder that holds the program file (not the working folder), with the
// platform's folder separators, as local 8-bit bytes.
std::string ProgramFolder();

// `folder` followed by the platform's folder separator. A folder that ends in
// a separator already (a root folder) gets a second one, which the file
// system reads the same way.
std::string FolderPrefix(const std::string& folder);

// The running program: the one DecoderState of the run, the main window and,
// while it is open, the About window.
class Program {
 public:
  // A null `converterStarter` starts the capture's converter through the
  // toolkit.
  explicit Program(Dialogs dialogs = {}, ProcessStarter* converterStarter = nullptr);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The Load of the main window, before it is first shown: captions and
  // units into the panel, then conf.ini from `settingsFolder`, which sets the
  // capture prefix (by default `captureFolder`), whether the capture button
  // shows and the captures' converter, and limits.ini from `limitsFolder`.
  void Load(const std::string& settingsFolder, const std::string& captureFolder,
            const std::string& limitsFolder);
  // Load with one folder for all, as a portable install has them.
  void Load(const std::string& programFolder) { Load(programFolder, programFolder, programFolder); }
  // Load with the folders ChooseSettingsFolders gives for the program's own
  // folder, then show the window centred on its screen; then open `logs`,
  // as File > Open does with a confirmed choice, once the window is up. What
  // limits.ini could not use stays on the status line after them, their
  // load's own text in its tooltip.
  void start(std::vector<std::string> logs = {});

  // The command "Info": opens the About window, or brings the open one to
  // the front.
  void showInfo();

  DecoderState& state() { return state_; }
  Form1& window() { return window_; }
  MainCommands& commands() { return commands_; }
  // The open About window; null while none is open.
  AboutWindow* infoWindow() const { return info_; }

 private:
  DecoderState state_;
  Form1 window_;
  MainCommands commands_;
  // What the last Load found wrong in limits.ini; "" when nothing.
  QString limitProblems_;
  // Has no owner window; it deletes itself when closed.
  QPointer<AboutWindow> info_;
};

}  // namespace quorvex
