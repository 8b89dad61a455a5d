/*
 * Formats counts with a singular or plural noun, and durations as seconds, for messages.
 */
#include "base/told_counts.h"

#include <cstdio>

namespace quorvex {

std::string Count(std::uint64_t count, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? singular : plural;
  return text;
}

std::string SecondsNumber(std::chrono::duration<double> seconds) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros, so 0.5 s gives "0.5" and 3 s gives
  // "3".
  std::snprintf(text, sizeof text, "%g", seconds.count());
  return text;
}

std::string WaitText(std::chrono::duration<double> wait) {
  return SecondsNumber(wait) + " s";
}

}  // namespace quorvex
