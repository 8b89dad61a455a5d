#pragma once

#include <functional>

#include "window/archive/archive_dialog.h"
#include "window/archive/open_archive_command.h"
#include "window/commands/capture_command.h"
#include "window/commands/dialogs.h"
#include "window/commands/export_commands.h"
#include "window/commands/open_command.h"
#include "window/commands/process_starter.h"
#include "window/commands/program_state.h"
#include "window/live/tnc_receiver.h"
#include "window/plot/plot_command.h"

namespace quorvex {

class Form1;

// What the main window's commands use from outside the window: the dialogs,
// the converter's start and the About window. Null members fall back to the
// toolkit's own; an empty `showInfo` leaves "Info" without a command.
struct CommandParts {
  Dialogs dialogs;
  ProcessStarter* converterStarter = nullptr;
  std::function<void()> showInfo;
  ArchiveDialog* archiveDialog = nullptr;
};

// Every command of the main window, owned and wired here: the menu items,
// the capture button and the logs dropped on the window. Each command sees
// the window only through its own small view.
class MainCommands {
 public:
  MainCommands(DecoderState& state, Form1& window, CommandParts parts = {});
  MainCommands(const MainCommands&) = delete;
  MainCommands& operator=(const MainCommands&) = delete;

  OpenCommand& open() { return open_; }
  OpenArchiveCommand& openArchive() { return openArchive_; }
  ExportCommands& exports() { return exports_; }
  CaptureCommand& capture() { return capture_; }
  PlotCommand& plot() { return plot_; }
  TncReceiver& receiver() { return *receiver_; }

 private:
  void createActions(const std::function<void()>& showInfo);
  void followMainWindow();
  // Whether a load (of logs or of an archive) runs; a second waits for it.
  bool loading() const { return open_.running() || openArchive_.running(); }

  Form1& window_;
  QtMessageBox ownMessageBox_;
  QtFileDialog ownFileDialog_;
  QtArchiveDialog ownArchiveDialog_;
  QtProcessStarter ownStarter_;
  MessageBox& messageBox_;
  FileDialog& fileDialog_;
  ProcessStarter& converterStarter_;
  OpenCommand open_;
  OpenArchiveCommand openArchive_;
  ExportCommands exports_;
  CaptureCommand capture_;
  PlotCommand plot_;
  // A child of the window, so that it goes before the window's controls do.
  TncReceiver* receiver_ = nullptr;
};

}  // namespace quorvex
