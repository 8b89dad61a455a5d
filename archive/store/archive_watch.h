#pragma once

// A watch of an archive's changes, for a reader that shows the archive as
// it grows (the web view): an SQLite file is asked on a connection of its
// own every 100 ms (PRAGMA data_version); a PostgreSQL archive tells it by
// the notification each commit that adds receptions sends (LISTEN
// quorvex_archive), on a connection of its own, found again with a back-off
// when the server is lost.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "archive/store/archive_store.h"

namespace quorvex::archive {

class ArchiveWatch {
 public:
  virtual ~ArchiveWatch() = default;
  // Blocks at most `most` (a server's archive found again after it was lost
  // takes the connection's own time-out at most): the change, when the
  // archive changed; nothing when it did not, or the watch was stopped. A
  // server found again after it was lost is told as a change of unknown
  // time. Throws nothing.
  virtual std::optional<ArchiveStore::Change> wait(std::chrono::milliseconds most) = 0;
  // Any thread: a wait under way, and each one after, returns nothing at
  // once.
  virtual void stop() = 0;
};

// A watch of `store`'s changes (ArchiveStore::changeSince), asked every
// `interval`.
std::unique_ptr<ArchiveWatch> PollArchiveChanges(std::unique_ptr<ArchiveStore> store,
                                                 std::chrono::milliseconds interval);

// How often an SQLite archive is asked for changes.
inline constexpr std::chrono::milliseconds kArchivePollInterval{100};

// The watch of the archive `name`, on a connection of its own, opened
// read-only. Throws ArchiveError as OpenArchiveByName does.
std::unique_ptr<ArchiveWatch> WatchArchiveByName(const std::string& name);

}  // namespace quorvex::archive
