#pragma once

// Round numbers for value axes: 1, 2 or 5 times a power of ten, as the main
// window's chart and the plots both mark their value axes.

namespace quorvex {

// The round number nearest to `x` (> 0) or, with `roundUp`, the smallest
// round number not under it.
double RoundNumber(double x, bool roundUp);

// A step of round size over `range` (> 0) with at most `maxMarks` steps.
double RoundStep(double range, int maxMarks);

struct RoundRange {
  double low = 0;
  double high = 0;
  int markCount = 0;  // marks from low to high, both ends included
};

// Widens [low, high] (low < high) to whole multiples of a round step, with
// about `markCount` marks; the count the step gives is returned with it.
RoundRange WidenToRoundRange(double low, double high, int markCount);

}  // namespace quorvex
