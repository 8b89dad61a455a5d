/*
 * Checks that Count puts the singular form only after exactly one. WaitText writes any duration as
 * seconds rounded to six digits, with no trailing zeros and no point for whole seconds.
 */
#include "base/told_counts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

TEST(ToldCountsTest, countsTakeTheSingularForOneOnly) {
  EXPECT_EQ(Count(0, "frame", "frames"), "0 frames");
  EXPECT_EQ(Count(1, "frame", "frames"), "1 frame");
  EXPECT_EQ(Count(2, "line waits", "lines wait"), "2 lines wait");
  // The largest uint64 is written in full, with every digit.
  EXPECT_EQ(Count(18446744073709551615u, "line", "lines"), "18446744073709551615 lines");
}

TEST(ToldCountsTest, waitsAreSecondsToSixDigits) {
  const struct {
    // Whole seconds, milliseconds and nanoseconds all convert to fractional seconds in this type,
    // so one table holds them all.
    std::chrono::duration<double> wait;
    const char* text;
  } cases[] = {
      {3s, "3 s"},         {500ms, "0.5 s"},
      {10ms, "0.01 s"},    {290ms, "0.29 s"},
      {60s, "60 s"},       {3600s, "3600 s"},
      {86400s, "86400 s"}, {std::chrono::duration<double>(0.1234567), "0.123457 s"},
      {0s, "0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(WaitText(c.wait), c.text) << c.wait.count();
  // SecondsNumber gives the same number without the " s".
  EXPECT_EQ(SecondsNumber(3s), "3");
  // A steady clock's nanoseconds read as the seconds they are.
  EXPECT_EQ(WaitText(std::chrono::nanoseconds(290'000'000)), "0.29 s");
}

}  // namespace
}  // namespace quorvex
