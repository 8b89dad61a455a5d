#include "base/retry_back_off.h"

#include <algorithm>

namespace quorvex {

RetryBackOff::RetryBackOff(Clock::duration first, Clock::duration longest, Now now)
    : first_(first), longest_(std::max(first, longest)), wait_(first), now_(std::move(now)) {
  nextAttempt_ = now_();
}

RetryBackOff::Clock::duration RetryBackOff::failed() {
  // Doubled only from the second failure on, and never past the longest
  // (nor past what a duration holds).
  if (failures_ > 0) wait_ = wait_ > longest_ / 2 ? longest_ : wait_ * 2;
  ++failures_;
  nextAttempt_ = now_() + wait_;
  return wait_;
}

void RetryBackOff::succeeded() {
  failures_ = 0;
  wait_ = first_;
  nextAttempt_ = now_();
}

}  // namespace quorvex
