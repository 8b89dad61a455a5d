#pragma once

#include <signal.h>

#include <array>

#include "base/posix_io.h"

namespace quorvex::cli {

// A stop request from SIGINT, SIGTERM or SIGHUP, for the commands that end
// cleanly on them (follow, push) instead of being ended: while the object
// lives, each of these signals writes a byte to a pipe whose read end the
// command polls, and SIGPIPE is ignored, so that a closed standard output is
// reported instead. The handlers are installed without SA_RESTART: a write
// that blocks then returns, and the stop request is seen.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe could not be made (errno says why).
  bool valid() const { return read_.valid(); }
  // Readable once a stop was requested.
  int readFd() const { return read_.get(); }
  // Where the command itself asks for a stop.
  int writeFd() const { return write_.get(); }
  // Whether a stop was requested, without waiting.
  bool requested() const;

 private:
  static constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
  // Declared before the handlers' old actions: the pipe outlives the handlers.
  FileDescriptor read_, write_;
  struct sigaction old_[kStopSignals.size()] {}, oldPipe_ {};
};

}  // namespace quorvex::cli
