#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "window/commands/command_views.h"
#include "window/commands/dialogs.h"
#include "window/commands/load_loop.h"
#include "window/commands/program_state.h"

namespace quorvex {

// The message of the Open command when the chosen names do not fit the
// dialog's text.
inline constexpr char kTooManyFilesMessage[] = "Es wurden zu viele Dateien ausgewählt!";

// What follows the path of the log decoded last on the status line after a
// load that filled the store, short enough to stay readable beside a path.
std::string StoreFullOutcome(std::uint64_t framesNotLoaded);
std::string StoreFullStatusText(const std::string& logPath, std::uint64_t framesNotLoaded);

// The status line's tooltip lines on what a load skipped: telemetry frames
// too short to decode and telemetry frames beyond the store. "" when nothing
// was skipped.
std::string SkippedFramesText(std::uint64_t shortFrames, std::uint64_t framesNotLoaded);

// Why the file at `path` is no log to read, found without opening it, so
// that neither a FIFO nor a device can hold the window: "" for a regular
// file (or a link to one); otherwise what stands there instead ("it is a
// folder", "there is no such file", ...).
std::string NotALogReason(const std::string& path);

// File > Open: empties the panel and the store, asks for a log set and
// decodes its logs one after the other in case-insensitive path order,
// bringing the window up to date after each. A cancelled dialog decodes the
// set of the last confirmed choice again. Only regular files are read; any
// other name of the set is skipped and named on the status line. The set
// loads in the window's load loop (LoadLoop), a log at a time: the window
// answers meanwhile, shows how much of the set's bytes were read and may
// cancel it.
class OpenCommand {
 public:
  OpenCommand(DecoderState& state, OpenView& view, FileDialog& fileDialog, MessageBox& messageBox)
      : state_(state), view_(view), fileDialog_(fileDialog), messageBox_(messageBox), loop_(view) {}
  OpenCommand(const OpenCommand&) = delete;
  OpenCommand& operator=(const OpenCommand&) = delete;

  void run();
  // Log files dropped on the window: the same as choosing them in the dialog.
  void openPaths(std::vector<std::string> paths);

  // The log set in decoding order; empty until a choice is confirmed.
  const std::vector<std::string>& logSet() const { return logSet_; }
  bool running() const { return running_; }

  // Stops the load in hand where the log being read has got to; the store
  // keeps what was loaded. Nothing happens when no load runs.
  void cancel() { loop_.cancel(); }
  // How often a load lets the window handle its events within a log; tests
  // make it 0, for every piece read.
  void setEventInterval(std::chrono::milliseconds interval) { loop_.setEventInterval(interval); }

  // Called after every Open or drop that decoded a set (a refused choice
  // decodes none), so that the windows beside the main one follow it.
  void setAfterLoad(std::function<void()> afterLoad) { afterLoad_ = std::move(afterLoad); }

 private:
  enum class Choice { FromDialog, Given };
  void open(Choice choice, std::vector<std::string> given);
  bool askForLogSet();
  void decodeLogSet();

  DecoderState& state_;
  OpenView& view_;
  FileDialog& fileDialog_;
  MessageBox& messageBox_;
  std::vector<std::string> logSet_;  // List3
  bool running_ = false;
  LoadLoop loop_;
  std::function<void()> afterLoad_;
};

}  // namespace quorvex
