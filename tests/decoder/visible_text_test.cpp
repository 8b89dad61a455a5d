// How outside bytes are shown in messages: each case a name as it may
// arrive from a file or a peer, and the text a terminal is given for it.

#include "decoder/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quorvex {
namespace {

TEST(VisibleTextTest, controlsAndStrayBytesAreEscapedAndTextStays) {
  // clang-format off
  const std::pair<std::string, std::string> kCases[] = {
    {"W1AW",                          "W1AW"},
    {"Zürich – 東京 ✓",               "Zürich – 東京 ✓"},
    {"a\\b",                          "a\\\\b"},
    {"\x1b[2J",                       "\\x1b[2J"},
    {std::string("a\0b", 3),          "a\\x00b"},
    {"\xc2\x85",                      "\\xc2\\x85"},          // U+0085, a C1 control
    {"\xff" "ok",                     "\\xffok"},
    // The bidirectional controls reorder the rest of a line on screen.
    {"\xe2\x80\xae" "evil",           "\\xe2\\x80\\xaeevil"},  // U+202E
    {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
     "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},  // U+202A..U+202D
    {"\xe2\x81\xa6" "a" "\xe2\x81\xa9", "\\xe2\\x81\\xa6a\\xe2\\x81\\xa9"},  // U+2066, U+2069
    {"\xe2\x81\xa7\xe2\x81\xa8",      "\\xe2\\x81\\xa7\\xe2\\x81\\xa8"},  // U+2067, U+2068
    {"\xe2\x80\x8e\xe2\x80\x8f",      "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},  // U+200E, U+200F
    {"\xd8\x9c",                      "\\xd8\\x9c"},          // U+061C
    // Their neighbours are text.
    {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xb0", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xb0"},  // U+200D, U+202F, U+2070
  };
  // clang-format on
  for (const auto& [bytes, shown] : kCases) EXPECT_EQ(VisibleText(bytes), shown) << shown;
}

TEST(VisibleTextTest, anExcerptEscapesBidirectionalControlsToo) {
  EXPECT_EQ(QuotedExcerpt(std::string("ST\xe2\x80\xae") + "1"), "\"ST\\xe2\\x80\\xae1\"");
}

}  // namespace
}  // namespace quorvex
