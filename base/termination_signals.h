#pragma once

#include <signal.h>

#include <array>

namespace quorvex {

// The signals that end a program from outside: Ctrl-C, kill's default, and
// the terminal going away.
inline constexpr std::array<int, 3> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP};

// Has `cleanUp` run when a termination signal arrives; the signal then does
// what it would have done otherwise, by default ending the process. A signal
// the process ignores (under nohup) stays ignored. A program calls this at
// its start, before it starts threads; a library never does, since what a
// signal means is the program's to say. `cleanUp` runs inside a signal
// handler, so it may only make async-signal-safe calls. A later call
// replaces `cleanUp`.
void CleanUpOnTerminationSignals(void (*cleanUp)() noexcept);

// Holds the termination signals back from the calling thread for its
// lifetime, so that a step the clean-up must see whole (a file created and
// then registered for removal) is not cut in between.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace quorvex
