// The one decimal writer against the standard library's std::to_chars, on
// every length of number and at the edges of its fast paths.

#include "base/decimal_digits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// Twenty-four characters hold the longest text either type can give: 20 digits for the largest
// uint64, or a sign and 19 digits for the lowest int64. The returned ptr marks where the digits
// end.
template <typename T>
std::string Expected(T value) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

TEST(DecimalDigits, everyWriterAgreesWithToChars) {
  std::vector<std::uint64_t> values = {0, 9, 10, 99, 100, 999999, 1000000,
                                       std::numeric_limits<std::uint64_t>::max()};
  // The loop covers each power of ten from 1 to 10^18, and the number just below it, where the
  // digit count changes. For example, 999 and 1000 have 3 and 4 digits.
  for (std::uint64_t power = 1; power <= 1000000000000000000u; power *= 10) {
    values.push_back(power - 1);
    values.push_back(power);
  }
  std::mt19937_64 random(3);
  // Shifting by 0 to 63 bits spreads the values over every bit length, and so over every digit
  // count. The fixed seed repeats the same values on each run.
  for (int n = 0; n < 20000; ++n) values.push_back(random() >> (random() % 64));
  for (const std::uint64_t value : values) {
    char text[24];
    ASSERT_EQ(std::string(text, WriteUnsigned(text, value)), Expected(value));
    // This includes zero, which has one digit, because to_chars writes "0".
    ASSERT_EQ(CountDigits(value), static_cast<int>(Expected(value).size()));
    std::string appended = "x";
    AppendUnsigned(appended, value);
    ASSERT_EQ(appended, "x" + Expected(value));
    if (value <= std::numeric_limits<std::uint32_t>::max()) {
      const auto small = static_cast<std::uint32_t>(value);
      ASSERT_EQ(std::string(text, WriteSmallUnsigned(text, small)), Expected(small));
    }
    // Values above the int64 maximum wrap to negative numbers, so the signed writer's minus sign
    // is checked as well.
    const auto signedValue = static_cast<std::int64_t>(value);
    ASSERT_EQ(std::string(text, WriteInteger(text, signedValue)), Expected(signedValue));
  }
  char text[24];
  // The lowest int64 has no positive counterpart of the same type, so it is checked on its own.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(std::string(text, WriteInteger(text, lowest)), Expected(lowest));
}

}  // namespace
}  // namespace quorvex
