#include "base/secret_masks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(SecretMasks, SpansAreMaskedInOrderOverlapsAsOneAndEmptyOnesLeft) {
  const struct {
    std::string text;
    std::vector<SecretSpan> spans;
    std::string shown;
  } cases[] = {
      {"u:pw@host", {{2, 4}}, "u:***@host"},
      {"a=1&b=2", {{6, 7}, {2, 3}}, "a=***&b=***"},  // given out of order
      {"abcdefgh", {{1, 5}, {3, 7}}, "a***h"},       // overlapping: one mask
      {"abcdefgh", {{1, 5}, {2, 4}}, "a***fgh"},     // one inside the other
      {"abcdef", {{1, 3}, {3, 5}}, "a******f"},      // touching: one mask each
      {"a=&b", {{2, 2}}, "a=&b"},                    // empty: nothing hidden
      {"abc", {{1, 9}}, "a***"},                     // running past the end
      {"abc", {{5, 9}}, "abc"},                      // behind the end
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedSpans(c.text, c.spans), c.shown) << c.text;
}

TEST(SecretMasks, EveryOccurrenceIsMaskedAndAMaskIsNotSearchedAgain) {
  const struct {
    std::string text, secret, shown;
  } cases[] = {
      {"pw and pw again", "pw", "*** and *** again"},
      {"aaaa", "aa", "******"},
      {"x*y", "*", "x***y"},  // the mask holds the secret: searched behind it
      {"nothing here", "", "nothing here"},
      {"secret", "secrets", "secret"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    MaskEvery(text, c.secret);
    EXPECT_EQ(text, c.shown) << c.text;
  }
}

}  // namespace
}  // namespace quorvex
