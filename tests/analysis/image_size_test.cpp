/*
 * Checks ImageSize::parse against texts it must accept or refuse, and checks that text() writes a
 * size back as WIDTHxHEIGHT. The cases mark the edges: an uppercase X and leading zeros pass. A
 * width of 199, a height of 10001, a sign, a blank, a third factor and a number too large to read
 * are each refused.
 */
#include "analysis/image_size.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {
namespace {

struct SizeCase {
  const char* text;
  std::optional<ImageSize> size;
};

class ImageSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, ReadsWidthByHeight) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(ImageSize::parse(c.text), c.size) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ImageSizeTest,
    testing::Values(SizeCase{"1200x800", ImageSize{1200, 800}},
                    SizeCase{"200X10000", ImageSize{200, 10000}},
                    SizeCase{"0300x0400", ImageSize{300, 400}}, SizeCase{"", std::nullopt},
                    SizeCase{"x", std::nullopt}, SizeCase{"1200", std::nullopt},
                    SizeCase{"1200x", std::nullopt}, SizeCase{"199x800", std::nullopt},
                    SizeCase{"1200x10001", std::nullopt}, SizeCase{"+300x800", std::nullopt},
                    SizeCase{"-300x800", std::nullopt}, SizeCase{" 300x800", std::nullopt},
                    SizeCase{"300x800 ", std::nullopt}, SizeCase{"300 x800", std::nullopt},
                    SizeCase{"1200x800x2", std::nullopt},
                    SizeCase{"99999999999x800", std::nullopt}),
    [](const auto& info) {
      // Test names allow only letters, digits and underscores, so any other byte becomes "_". The
      // index keeps "+300x800" and "-300x800" apart, since both reduce to "_300x800"; they become
      // Case9__300x800 and Case10__300x800.
      std::string name = "Case" + std::to_string(info.index) + "_";
      for (const char c : std::string_view(info.param.text))
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

TEST(ImageSize, TextIsWidthByHeight) {
  // text() writes a lowercase x, although parse also takes X.
  EXPECT_EQ((ImageSize{1200, 800}).text(), "1200x800");
  EXPECT_EQ((ImageSize{200, 10000}).text(), "200x10000");
}

}  // namespace
}  // namespace quorvex
