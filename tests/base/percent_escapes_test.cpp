#include "base/percent_escapes.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

TEST(PercentEscapes, DecodeTakesWholeEscapesOfEitherCaseAndLeavesBrokenOnes) {
  const struct {
    std::string text, decoded;
  } cases[] = {
      {"pass%77ord", "password"},
      {"%2f%2F%41", "//A"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},          // nothing behind the sign
      {"%4", "%4"},              // one digit, at the end
      {"%zz%4g", "%zz%4g"},      // not hex digits
      {"%%41", "%A"},            // the first sign is text, the second an escape
      {"%25%32%35", "%25"},      // decoded once, not again
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecoded(c.text), c.decoded) << c.text;
}

TEST(PercentEscapes, EncodeLeavesOnlyUnreservedBytesAndDecodesBackWhole) {
  EXPECT_EQ(PercentEncoded("/tmp/a b?c#d%e.db"), "%2Ftmp%2Fa%20b%3Fc%23d%25e.db");
  EXPECT_EQ(PercentEncoded("Az09-._~"), "Az09-._~");
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  const std::string encoded = PercentEncoded(every);
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos);
  EXPECT_EQ(PercentDecoded(encoded), every);
}

}  // namespace
}  // namespace quorvex
