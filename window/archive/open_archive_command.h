#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive_store.h"
#include "window/archive/archive_dialog.h"
#include "window/commands/command_views.h"
#include "window/commands/dialogs.h"
#include "window/commands/program_state.h"

namespace quorvex {

// The archive and range of the last Open Archive, which the plot reads too.
struct ArchiveSource {
  std::string name;  // a file's path or a postgresql:// URI
  archive::TimeRange range;
};

// The summary of the archive `name`, or why it cannot be read (its password
// masked). A name that is no regular file is refused without waiting on it.
ArchiveDescription DescribeArchive(const std::string& name);

// File > "Open Archive…": asks for an archive and a range of times and loads
// the telemetry records of that range into the main window as Open loads a
// log set: the panel and the store emptied, the records decoded into the
// store up to its 10,000, the frames beyond it counted and named on the
// status line, the window brought up to date. An archive that cannot be
// opened, or a range that is no range, is said in a message box and leaves
// the window as it was. The window answers while the archive loads, shows
// how far it got and may cancel it.
class OpenArchiveCommand {
 public:
  OpenArchiveCommand(DecoderState& state, OpenView& view, ArchiveDialog& dialog,
                     MessageBox& messageBox)
      : state_(state), view_(view), dialog_(dialog), messageBox_(messageBox) {}
  OpenArchiveCommand(const OpenArchiveCommand&) = delete;
  OpenArchiveCommand& operator=(const OpenArchiveCommand&) = delete;

  void run();
  bool running() const { return running_; }
  // Stops the load in hand; the store keeps what was loaded.
  void cancel();
  // How often a load lets the window handle its events; tests make it 0.
  void setEventInterval(std::chrono::milliseconds interval) { eventInterval_ = interval; }
  static constexpr std::chrono::milliseconds kEventInterval{50};

  // The archive loaded last; an empty name until one was.
  const ArchiveSource& source() const { return source_; }
  // Called after every load of an archive, so that the plot follows it.
  void setAfterLoad(std::function<void()> afterLoad) { afterLoad_ = std::move(afterLoad); }

 private:
  void load(archive::ArchiveStore& store, const std::string& name, archive::TimeRange range);
  void refuse(const QString& text);

  DecoderState& state_;
  OpenView& view_;
  ArchiveDialog& dialog_;
  MessageBox& messageBox_;
  bool running_ = false;
  bool cancelRequested_ = false;
  std::chrono::milliseconds eventInterval_ = kEventInterval;
  QElapsedTimer sinceEvents_;
  ArchiveSource source_;
  std::function<void()> afterLoad_;
};

}  // namespace quorvex
