/*
 * Keeps, for each message text, when it was last told and how often it was held back since then.
 */
#include "base/repeat_hold_back.h"

namespace quorvex {

RepeatHoldBack::RepeatHoldBack(Clock::duration period, Now now)
    : period_(period), now_(std::move(now)) {}

std::optional<std::uint64_t> RepeatHoldBack::pass(const std::string& message) {
  const Clock::time_point now = now_();
  // A text not seen before is told at once, with a held count of 0.
  const auto [it, first] = told_.try_emplace(message);
  Told& told = it->second;
  if (!first && now - told.at < period_) {
    ++told.held;
    return std::nullopt;
  }
  const std::uint64_t held = told.held;
  told = {now, 0};
  return held;
}

}  // namespace quorvex
