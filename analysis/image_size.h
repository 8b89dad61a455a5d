#pragma once

// The size of a plot image as the user types it: "WIDTHxHEIGHT" in pixels.

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Sizes an image may have, in pixels, each side.
inline constexpr int kMinImageSide = 200;
inline constexpr int kMaxImageSide = 10000;

struct ImageSize {
  int width = 0;
  int height = 0;

  // Reads "WIDTHxHEIGHT" ("1200x800", or with "X"), each side in decimal
  // digits and nothing else around them. Nothing for another text or a side
  // outside kMinImageSide..kMaxImageSide.
  static std::optional<ImageSize> parse(std::string_view text);

  // "WIDTHxHEIGHT", as parse() reads it.
  std::string text() const;

  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

}  // namespace quorvex
