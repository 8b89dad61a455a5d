/*
 * Rounds positive numbers to 1, 2 or 5 times a power of ten, either to the nearest or upward;
 * RoundStep and WidenToRoundRange both build on RoundNumber.
 */
#include "analysis/value_axis.h"

#include <algorithm>
#include <cmath>

namespace quorvex {

double RoundNumber(double x, bool roundUp) {
  const double power = std::pow(10.0, std::floor(std::log10(x)));
  const double mantissa = x / power;  // in [1, 10)
  double round = 10;
  if (roundUp) {
    if (mantissa <= 1.0)
      round = 1;
    else if (mantissa <= 2.0)
      round = 2;
    else if (mantissa <= 5.0)
      round = 5;
  } else {
    // The cut-offs 1.5, 3 and 7 choose the nearest round mantissa; 9.4 passes all three and gives
    // 10.
    if (mantissa < 1.5)
      round = 1;
    else if (mantissa < 3.0)
      round = 2;
    else if (mantissa < 7.0)
      round = 5;
  }
  return round * power;
}

double RoundStep(double range, int maxMarks) {
  return RoundNumber(range / std::max(1, maxMarks), true);
}

// For example, low 3, high 97 and 5 marks give a range of 100 and a step of 20 (from 25), hence
// {0, 100, 6}.
RoundRange WidenToRoundRange(double low, double high, int markCount) {
  const double range = RoundNumber(high - low, true);
  const double step = RoundNumber(range / (markCount - 1), false);
  const double first = std::floor(low / step);
  const double last = std::ceil(high / step);
  return {first * step, last * step, static_cast<int>(last - first) + 1};
}

}  // namespace quorvex
