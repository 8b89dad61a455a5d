/*
 * Turns SIGINT, SIGTERM and SIGHUP into a byte written to a non-blocking pipe, which a command
 * polls through requested() or readFd(). The destructor puts back the earlier actions.
 */
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex::cli {
namespace {

// The write end of the stop pipe; the signal handler may only write to it.
volatile sig_atomic_t gStopFd = -1;

extern "C" void RequestStop(int) {
  // errno is saved because the write could change the errno seen by the interrupted code.
  const int saved = errno;
  if (gStopFd >= 0) [[maybe_unused]] ssize_t n = ::write(gStopFd, "s", 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  int stopPipe[2];
  // When the pipe fails, no handler is installed and valid() is false.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_.reset(stopPipe[0]);
  write_.reset(stopPipe[1]);
  // Set before any handler is installed, so the first signal finds the pipe.
  gStopFd = write_.get();
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i)
    ::sigaction(kStopSignals[i], &action, &old_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &oldPipe_);
}

StopSignals::~StopSignals() {
  if (!read_.valid()) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i)
    ::sigaction(kStopSignals[i], &old_[i], nullptr);
  ::sigaction(SIGPIPE, &oldPipe_, nullptr);
  gStopFd = -1;
}

bool StopSignals::requested() const {
  pollfd entry{read_.get(), POLLIN, 0};
  // Nothing reads the byte, so once a stop is requested this stays true.
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace quorvex::cli
