#include "base/termination_signals.h"

#include <atomic>
#include <cerrno>

namespace quorvex {
namespace {

using CleanUp = void (*)() noexcept;

// The handler reads only lock-free atomics and actions saved before it was
// installed.
std::atomic<CleanUp> gCleanUp{nullptr};
struct sigaction gPreviousActions[kTerminationSignals.size()];
std::atomic<bool> gHandlerInstalled[kTerminationSignals.size()] = {};
std::atomic<bool> gInstallDone{false};

extern "C" void CleanUpAndRaise(int signalNumber) {
  const int savedErrno = errno;
  if (const CleanUp cleanUp = gCleanUp.load()) cleanUp();
  // The signal then does what it would have done without us, usually
  // ending the process once this handler returns and unblocks it.
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    if (kTerminationSignals[i] == signalNumber && gHandlerInstalled[i].exchange(false))
      ::sigaction(signalNumber, &gPreviousActions[i], nullptr);
  }
  ::raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

void CleanUpOnTerminationSignals(CleanUp cleanUp) {
  gCleanUp.store(cleanUp);
  // Installed once: a second installation would save the first as the
  // action to restore, and the signal would never get past it.
  if (gInstallDone.exchange(true)) return;
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    struct sigaction previous {};
    ::sigaction(kTerminationSignals[i], nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    gPreviousActions[i] = previous;
    struct sigaction action {};
    action.sa_handler = CleanUpAndRaise;
    // Another termination signal waits until the clean-up is done.
    ::sigfillset(&action.sa_mask);
    gHandlerInstalled[i] = true;
    ::sigaction(kTerminationSignals[i], &action, nullptr);
  }
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signalNumber : kTerminationSignals) ::sigaddset(&set, signalNumber);
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quorvex
