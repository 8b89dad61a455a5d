// The back-off of retries and the hold-back of repeated messages, each on a
// clock the test moves, so that no case waits.

#include "base/retry_back_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/repeat_hold_back.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that stands still until the test moves it.
struct FakeClock {
  Clock::time_point now{std::chrono::hours(1000)};
  std::function<Clock::time_point()> reader() {
    return [this] { return now; };
  }
};

// One step: the time on the clock, then a failure (and the wait it brings)
// or a success.
struct Step {
  std::chrono::milliseconds at;
  bool failed;
  std::chrono::milliseconds wait = 0ms;  // for a failure
};

TEST(RetryBackOffTest, waitsDoubleFromTheFirstToTheLongestAndStartAgainOnSuccess) {
  const struct {
    const char* name;
    std::chrono::milliseconds first, longest;
    std::vector<Step> steps;
  } cases[] = {
      // clang-format off
      // The live archive's: 1 s doubling to a minute.
      {"archive", 1000ms, 60000ms,
       {{0ms, true, 1000ms}, {1000ms, true, 2000ms}, {3000ms, true, 4000ms},
        {7000ms, true, 8000ms}, {15000ms, true, 16000ms}, {31000ms, true, 32000ms},
        {63000ms, true, 60000ms}, {123000ms, true, 60000ms}, {183000ms, false},
        {190000ms, true, 1000ms}, {191000ms, true, 2000ms}}},
      // The pusher's: 0.5 s doubling to 30 s, 16 s doubled passes it.
      {"push", 500ms, 30000ms,
       {{0ms, true, 500ms}, {0ms, true, 1000ms}, {0ms, true, 2000ms}, {0ms, true, 4000ms},
        {0ms, true, 8000ms}, {0ms, true, 16000ms}, {0ms, true, 30000ms}, {0ms, true, 30000ms},
        {0ms, false}, {0ms, true, 500ms}}},
      // A fixed interval (the TNC's 3 s) is a back-off whose ends are equal.
      {"fixed", 3000ms, 3000ms,
       {{0ms, true, 3000ms}, {3000ms, true, 3000ms}, {6000ms, true, 3000ms}, {6000ms, false},
        {9000ms, true, 3000ms}}},
      // A longest below the first is the first.
      {"longestBelowFirst", 200ms, 100ms, {{0ms, true, 200ms}, {200ms, true, 200ms}}},
      // An odd longest is reached by no doubling that passes it.
      {"oddLongest", 2ms, 7ms,
       {{0ms, true, 2ms}, {0ms, true, 4ms}, {0ms, true, 7ms}, {0ms, true, 7ms}}},
      // clang-format on
  };
  for (const auto& c : cases) {
    FakeClock clock;
    const Clock::time_point start = clock.now;
    RetryBackOff backOff(c.first, c.longest, clock.reader());
    EXPECT_FALSE(backOff.waiting()) << c.name;
    unsigned failures = 0;
    for (const Step& step : c.steps) {
      clock.now = start + step.at;
      if (!step.failed) {
        backOff.succeeded();
        failures = 0;
        EXPECT_FALSE(backOff.waiting()) << c.name << " at " << step.at.count();
        continue;
      }
      EXPECT_EQ(backOff.failed(), step.wait) << c.name << " at " << step.at.count();
      EXPECT_EQ(backOff.failures(), ++failures) << c.name;
      EXPECT_EQ(backOff.wait(), step.wait) << c.name;
      EXPECT_EQ(backOff.nextAttempt(), clock.now + step.wait) << c.name;
    }
  }
}

TEST(RetryBackOffTest, theWaitRunsUntilTheNextAttemptIsDue) {
  FakeClock clock;
  RetryBackOff backOff(3s, 3s, clock.reader());
  backOff.failed();
  const struct {
    std::chrono::milliseconds later;
    bool waiting;
  } cases[] = {{0ms, true}, {2999ms, true}, {3000ms, false}, {9000ms, false}};
  const Clock::time_point failedAt = clock.now;
  for (const auto& c : cases) {
    clock.now = failedAt + c.later;
    EXPECT_EQ(backOff.waiting(), c.waiting) << c.later.count();
  }
}

// One message passed at a time of the clock, and what the hold-back says.
struct Passed {
  std::chrono::milliseconds at;
  const char* message;
  std::optional<std::uint64_t> told;  // nothing: held back; else how often held meanwhile
};

TEST(RepeatHoldBackTest, theSameMessageIsToldAtMostOncePerPeriodWithHowOftenItWasHeld) {
  const struct {
    const char* name;
    std::chrono::milliseconds period;
    std::vector<Passed> steps;
  } cases[] = {
      // clang-format off
      {"fiveSeconds", 5000ms,
       {{0ms, "a", 0}, {100ms, "a", std::nullopt}, {4999ms, "a", std::nullopt}, {5000ms, "a", 2},
        {9999ms, "a", std::nullopt}, {10000ms, "a", 1}, {20000ms, "a", 0}}},
      // Each text is held back on its own.
      {"apart", 5000ms,
       {{0ms, "a", 0}, {1000ms, "b", 0}, {2000ms, "a", std::nullopt}, {3000ms, "b", std::nullopt},
        {5000ms, "a", 1}, {5999ms, "b", std::nullopt}, {6000ms, "b", 2}}},
      {"noPeriod", 0ms, {{0ms, "a", 0}, {0ms, "a", 0}, {1ms, "a", 0}}},
      // clang-format on
  };
  for (const auto& c : cases) {
    FakeClock clock;
    const Clock::time_point start = clock.now;
    RepeatHoldBack holdBack(c.period, clock.reader());
    for (const Passed& step : c.steps) {
      clock.now = start + step.at;
      EXPECT_EQ(holdBack.pass(step.message), step.told)
          << c.name << ": " << step.message << " at " << step.at.count();
    }
  }
}

TEST(RepeatHoldBackTest, aMessageHeldForeverIsToldAgainOnlyOnceForgotten) {
  FakeClock clock;
  RepeatHoldBack holdBack(RepeatHoldBack::kForever, clock.reader());
  EXPECT_EQ(holdBack.pass("disk full"), 0u);
  clock.now += std::chrono::hours(24 * 365);
  EXPECT_EQ(holdBack.pass("disk full"), std::nullopt);
  EXPECT_EQ(holdBack.pass("refused"), 0u);
  holdBack.forget();
  EXPECT_EQ(holdBack.pass("disk full"), 0u);
}

}  // namespace
}  // namespace quorvex
