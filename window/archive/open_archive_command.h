#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/store/archive_store.h"
#include "archive_records/archive_records.h"
#include "window/archive/archive_dialog.h"
#include "window/commands/background_call.h"
#include "window/commands/command_views.h"
#include "window/commands/dialogs.h"
#include "window/commands/load_loop.h"
#include "window/commands/program_state.h"

namespace quorvex {

// The archive and range of the last Open Archive, which the plot reads too.
struct ArchiveSource {
  std::string name;  // a file's path or a postgresql:// URI
  archive::TimeRange range;
};

// The summary of the archive `name`, or why it cannot be read (its password
// masked). A name that is no regular file is refused without waiting on it.
// With `stop`, the store is cancelled at its stop (archive::ArchiveStop).
ArchiveDescription DescribeArchive(const std::string& name, archive::ArchiveStop* stop = nullptr);

struct ArchiveHandOver;

// A telemetry frame as it crosses from the thread that reads the archive to
// the window's, which decodes it: the decoder's bytes of it and its time.
struct ArchiveFrameCopy {
  std::int64_t timeMs = 0;
  archive::TelemetryFrameBytes bytes{};
};

// File > "Open Archive…": asks for an archive and a range of times and loads
// the telemetry records of that range into the main window as Open loads a
// log set: the panel and the store emptied, the records decoded into the
// store up to its 10,000, the frames beyond it counted and named on the
// status line, the window brought up to date. An archive that cannot be
// opened, or a range that is no range, is said in a message box and leaves
// the window as it was. The archive is opened and read on a thread of its
// own, so that a server that does not answer never holds the window; the
// window's thread decodes what it hands over in the window's load loop
// (LoadLoop), as Open decodes logs: the window answers while the archive
// opens and loads, shows how much of the range's time span was read and may
// cancel it at once.
class OpenArchiveCommand {
 public:
  OpenArchiveCommand(DecoderState& state, OpenView& view, ArchiveDialog& dialog,
                     MessageBox& messageBox)
      : state_(state), view_(view), dialog_(dialog), messageBox_(messageBox), loop_(view) {}
  OpenArchiveCommand(const OpenArchiveCommand&) = delete;
  OpenArchiveCommand& operator=(const OpenArchiveCommand&) = delete;

  void run();
  bool running() const { return running_; }
  // Stops the load in hand at once; the store keeps what was loaded, and
  // stays as it was while the archive was still being opened.
  void cancel() { loop_.cancel(); }
  // How often a load lets the window handle its events; tests make it 0,
  // for every record.
  void setEventInterval(std::chrono::milliseconds interval) { loop_.setEventInterval(interval); }

  // The archive loaded last; an empty name until one was.
  const ArchiveSource& source() const { return source_; }
  // Called after every load of an archive, so that the plot follows it.
  void setAfterLoad(std::function<void()> afterLoad) { afterLoad_ = std::move(afterLoad); }

 private:
  void load(const std::string& name, const archive::TimeRange& range);
  void refuse(const QString& text);

  DecoderState& state_;
  OpenView& view_;
  ArchiveDialog& dialog_;
  MessageBox& messageBox_;
  bool running_ = false;
  LoadLoop loop_;
  bool opened_ = false;  // the archive of the last load was opened
  ArchiveSource source_;
  std::function<void()> afterLoad_;
};

}  // namespace quorvex
