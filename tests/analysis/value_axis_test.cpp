/*
 * Checks the axis-scaling helpers against worked numbers. RoundNumber picks a value that is 1, 2
 * or 5 times a power of ten. RoundStep divides a span by the wanted mark count and rounds the
 * resulting step. WidenToRoundRange grows a low–high range outward to whole steps and reports how
 * many marks it then holds.
 */
#include "analysis/value_axis.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ValueAxisTest, roundNumbersAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double x;
    bool roundUp;
    double expected;
  };
  const Case cases[] = {
      {1.0, true, 1.0},    {1.01, true, 2.0},   {2.0, true, 2.0},   {4.2, true, 5.0},
      {5.01, true, 10.0},  {0.03, true, 0.05},  {730.0, true, 1000.0},
      {1.49, false, 1.0},  {1.5, false, 2.0},   {2.99, false, 2.0}, {3.0, false, 5.0},
      {6.99, false, 5.0},  {7.0, false, 10.0},  {0.0042, false, 0.005},
  };
  // Rounding up takes the smallest such number not below x. Rounding down switches to the next one
  // at 1.5, 3 and 7 times the power, so 0.0042 (4.2 between 3 and 7) becomes 0.005.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RoundNumber(c.x, c.roundUp), c.expected) << c.x << (c.roundUp ? " up" : "");
}

TEST(ValueAxisTest, aRoundStepFitsTheMarksAskedFor) {
  EXPECT_DOUBLE_EQ(RoundStep(10.0, 5), 2.0);
  EXPECT_DOUBLE_EQ(RoundStep(7.3, 4), 2.0);
  EXPECT_DOUBLE_EQ(RoundStep(0.9, 2), 0.5);
  EXPECT_DOUBLE_EQ(RoundStep(3.0, 0), 5.0);  // a count under one counts as one
}

TEST(ValueAxisTest, aRangeWidensToWholeRoundStepsWithTheirMarkCount) {
  struct Case {
    double low, high;
    RoundRange expected;
  };
  const Case cases[] = {
      {0.0, 1.0, {0.0, 1.0, 6}},        // a quarter is not round: steps of 0.2
      {0.0, 8.3, {0.0, 10.0, 6}},       // the span rounds up to 10, steps of 2
      {-3.2, 17.0, {-10.0, 20.0, 4}},   // span 50, steps of 10
      {12.1, 12.9, {12.0, 13.0, 6}},
      {-0.5, 0.0, {-0.5, 0.0, 6}},
      {1e6, 3e6, {1e6, 3e6, 5}},
  };
  for (const Case& c : cases) {
    // Marks = (high − low) / step + 1. For −3.2 to 17 the range widens to −10 to 20 in steps of
    // 10, so 30 / 10 + 1 = 4 marks; EXPECT_NEAR absorbs float error in the widened bounds.
    const RoundRange range = WidenToRoundRange(c.low, c.high, 5);
    EXPECT_NEAR(range.low, c.expected.low, 1e-9) << c.low << " to " << c.high;
    EXPECT_NEAR(range.high, c.expected.high, 1e-9) << c.low << " to " << c.high;
    EXPECT_EQ(range.markCount, c.expected.markCount) << c.low << " to " << c.high;
  }
}

}  // namespace
}  // namespace quorvex
