#include "base/colour_contrast.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Ratios as the guidelines' own examples and common checkers give them, to
// two decimals.
TEST(ColourContrastTest, ratiosAreThoseOfTheGuidelines) {
  const struct {
    Rgb text;
    Rgb background;
    double ratio;
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},       {{255, 255, 255}, {0, 0, 0}, 21.0},  // either order
      {{119, 119, 119}, {255, 255, 255}, 4.48}, {{118, 118, 118}, {255, 255, 255}, 4.54},
      {{128, 128, 128}, {255, 255, 255}, 3.95}, {{128, 128, 128}, {240, 240, 240}, 3.47},
      {{255, 0, 0}, {255, 255, 255}, 4.00},     {{0, 0, 255}, {255, 255, 255}, 8.59},
      {{0, 128, 0}, {255, 255, 255}, 5.14},     {{240, 240, 240}, {240, 240, 240}, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ContrastRatio(c.text, c.background), c.ratio, 0.006)
        << int(c.text.red) << "," << int(c.text.green) << "," << int(c.text.blue) << " on "
        << int(c.background.red) << "," << int(c.background.green) << "," << int(c.background.blue);
}

TEST(ColourContrastTest, luminanceRunsFromBlackToWhiteThroughTheLinearLight) {
  EXPECT_EQ(RelativeLuminance({0, 0, 0}), 0.0);
  EXPECT_NEAR(RelativeLuminance({255, 255, 255}), 1.0, 1e-12);
  // The straight part of the sRGB curve near black, and green weighed most.
  EXPECT_NEAR(RelativeLuminance({10, 10, 10}), 10 / 255.0 / 12.92, 1e-12);
  EXPECT_GT(RelativeLuminance({0, 200, 0}), RelativeLuminance({200, 0, 0}));
  EXPECT_GT(RelativeLuminance({200, 0, 0}), RelativeLuminance({0, 0, 200}));
}

}  // namespace
}  // namespace quorvex
