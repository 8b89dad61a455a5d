#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvex {

// Holds back a message that was told less than a period ago, so that a
// failure repeated every tenth of a second does not fill a terminal; when it
// is told again, the caller learns how often it was held back meanwhile.
// Each message text is held back on its own. Tests hand in a clock of their
// own; the steady clock otherwise.
class RepeatHoldBack {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit RepeatHoldBack(Clock::duration period, Now now = Clock::now);

  // Nothing when `message` is to be held back now (it is counted); else how
  // many times it was held back since it was last told (0 the first time).
  std::optional<std::uint64_t> pass(const std::string& message);
  // Every message may be told again at once.
  void forget() { told_.clear(); }

  // Held back until told again: a period no run reaches.
  static constexpr Clock::duration kForever = Clock::duration::max();

 private:
  struct Told {
    Clock::time_point at;
    std::uint64_t held = 0;
  };
  Clock::duration period_;
  Now now_;
  std::map<std::string, Told> told_;
};

}  // namespace quorvex
