#pragma once

// How well a text or a line stands out from what it is drawn on, by the
// contrast ratio of the Web Content Accessibility Guidelines (WCAG 2):
// 1 for two equal colours up to 21 for black on white. Small text wants at
// least 4.5, the edges of controls at least 3.

#include <cstdint>

namespace quorvex {

// An sRGB colour of 8 bits a channel.
struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The relative luminance of `colour`: 0 for black, 1 for white.
double RelativeLuminance(Rgb colour);

// (L1 + 0.05) / (L2 + 0.05), the lighter colour's luminance above; the
// order of the two colours does not matter.
double ContrastRatio(Rgb a, Rgb b);

}  // namespace quorvex
