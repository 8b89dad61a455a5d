#pragma once

#include <chrono>
#include <functional>

namespace quorvex {

// When to try again after a failure: the first wait, doubled with each
// failure that follows up to the longest, and the first again after a
// success. A fixed interval is a back-off whose first and longest wait are
// equal. Tests hand in a clock of their own; the steady clock otherwise.
class RetryBackOff {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  RetryBackOff(Clock::duration first, Clock::duration longest, Now now = Clock::now);

  // A failure now: returns the wait before the next attempt.
  Clock::duration failed();
  // A success: the next failure waits the first wait again.
  void succeeded();

  // Failures since the last success.
  unsigned failures() const { return failures_; }
  // The wait after the last failure (the first before any).
  Clock::duration wait() const { return wait_; }
  // When the next attempt is due; the time of the last success (or of the
  // start) while nothing failed.
  Clock::time_point nextAttempt() const { return nextAttempt_; }
  // A failure's wait is still running.
  bool waiting() const { return failures_ > 0 && now_() < nextAttempt_; }
  Clock::time_point now() const { return now_(); }

 private:
  Clock::duration first_, longest_, wait_;
  Now now_;
  unsigned failures_ = 0;
  Clock::time_point nextAttempt_;
};

}  // namespace quorvex
