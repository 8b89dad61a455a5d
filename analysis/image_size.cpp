/*
 * Turns an image size into "WIDTHxHEIGHT" text and back; parse refuses any side that is not plain
 * decimal digits within kMinImageSide..kMaxImageSide, so text() of a parsed size always parses
 * again.
 */
#include "analysis/image_size.h"

#include <charconv>

namespace quorvex {

std::string ImageSize::text() const {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::optional<ImageSize> ImageSize::parse(std::string_view text) {
  // The first "x" or "X" splits the sides, so "12x34x5" leaves "34x5" as the height, which
  // from_chars stops short of and which is then refused.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto side = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < kMinImageSide || value > kMaxImageSide)
      return std::nullopt;
    return value;
  };
  const std::optional<int> width = side(text.substr(0, x));
  const std::optional<int> height = side(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return ImageSize{*width, *height};
}

}  // namespace quorvex
