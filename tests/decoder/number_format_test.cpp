/*
 * Tests the decoder's number formatting: a general form of up to fifteen significant digits, and
 * fixed forms of one or two decimals, each written with a decimal separator the caller chooses.
 * The fixed forms are held against printf's "%.*f" through Reference, first on hand-picked values
 * near a half and then on random values drawn from several ranges. TryWriteFixed2, a fast path
 * that writes into a caller's buffer or declines, must match the same reference whenever it
 * writes. The general form is checked against "%.15g" on values for which printf writes no
 * exponent.
 */
#include "decoder/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// One row of the separator-aware tables, shared by the general and the fixed tests.
struct FormatCase {
  double value;
  const char* separator;
  const char* expected;
};

TEST(FormatGeneral, shortestTextOfUpToFifteenDigits) {
  // Fifteen significant digits hide binary error, so 0.1 + 0.2 prints "0.3", and they cut longer
  // values, so 192.37211974095038 becomes "192.37211974095"; negative zero shows no sign.
  const std::vector<FormatCase> cases = {
      {1.5, ".", "1.5"},
      {-12, ".", "-12"},
      {2550, ".", "2550"},
      {123 / 10.0, ".", "12.3"},
      {16100.000000000002, ".", "16100"},
      {99.7220497901476, ".", "99.7220497901476"},
      {192.37211974095038, ".", "192.37211974095"},
      {-5879.4502144849121, ".", "-5879.45021448491"},
      {0.1 + 0.2, ".", "0.3"},
      {2.0 / 3.0, ".", "0.666666666666667"},
      {0.001, ".", "0.001"},
      {65535, ".", "65535"},
      {-327680, ".", "-327680"},
      {123456789012345, ".", "123456789012345"},
      {0.0, ".", "0"},
      {-0.0, ".", "0"},
      {1.5, ",", "1,5"},
      {-0.25, ",", "-0,25"},
      {2550, ",", "2550"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatGeneral(c.value, c.separator), c.expected);
  }
  EXPECT_EQ(FormatGeneral(1.5), "1.5");  // "." unless told otherwise
}

TEST(FormatFixed, roundsToTheGivenDecimals) {
  // A result that rounds to zero loses its sign, so -0.04 gives "0.0"; 0.25 and 0.75 are exact in
  // binary, so they show ties going to the even digit.
  const std::vector<FormatCase> oneDecimal = {
      {99.7220497901476, ".", "99.7"},
      {100, ".", "100.0"},
      {192.37211974095038, ".", "192.4"},
      {-10, ".", "-10.0"},
      {0, ".", "0.0"},
      {-0.0, ".", "0.0"},
      {-0.04, ".", "0.0"},
      {0.25, ".", "0.2"},  // an exact tie goes to the even digit
      {0.75, ".", "0.8"},
      {99.7220497901476, ",", "99,7"},
  };
  for (const FormatCase& c : oneDecimal) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFixed1(c.value, c.separator), c.expected);
  }
  // 2.675 and 1.005 are stored just below their halves and round down, and 1e20 keeps all its
  // digits with no exponent.
  const std::vector<FormatCase> twoDecimals = {
      {4.1, ".", "4.10"},
      {4.1, ",", "4,10"},
      {250, ".", "250.00"},
      {-12, ".", "-12.00"},
      {0.05, ".", "0.05"},
      {-0.001, ".", "0.00"},
      {-0.004999, ".", "0.00"},
      {-0.0, ".", "0.00"},
      {0.125, ".", "0.12"},  // exact ties
      {0.375, ".", "0.38"},
      {-0.125, ".", "-0.12"},
      {2.675, ".", "2.67"},  // just below the half in binary
      {1.005, ".", "1.00"},
      {16100.000000000002, ".", "16100.00"},
      {1e12, ".", "1000000000000.00"},
      {-1e15, ",", "-1000000000000000,00"},
      {1e20, ".", "100000000000000000000.00"},
  };
  for (const FormatCase& c : twoDecimals) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatFixed2(c.value, c.separator), c.expected);
  }
  EXPECT_EQ(FormatFixed2(4.1), "4.10");
  EXPECT_EQ(FormatFixed1(4.1), "4.1");
}

TEST(FormatFixed, appendFixed2AddsToTheText) {
  std::string line = "x;";
  // Each call appends to the same string with its own separator: "x;" then "4,10" then "0.00"
  // makes "x;4,100.00".
  AppendFixed2(line, 4.1, ",");
  AppendFixed2(line, -0.001, ".");
  EXPECT_EQ(line, "x;4,100.00");
}

// What TryWriteFixed2 writes; nothing where it leaves the value to AppendFixed2.
std::optional<std::string> TryFixed2(double value, char separator) {
  char buffer[32];
  // A null end pointer means nothing was written; otherwise the text runs from buffer to end with
  // no terminator needed.
  const char* end = TryWriteFixed2(buffer, value, separator);
  if (end == nullptr) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// The reference: printf's exact rounding, without a minus sign on zero.
std::string Reference(double value, int decimals, const char* separator = ".") {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  // Text made only of '-', '0' and '.' is a zero after rounding, so "-0.00" from -0.001 becomes
  // "0.00".
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  const std::size_t point = s.find('.');
  // With zero decimals there is no point to replace.
  if (point != std::string::npos) s.replace(point, 1, separator);
  return s;
}

TEST(FormatFixed, valuesNearAHalfRoundAsTheirExactBinaryValue) {
  std::vector<double> values = {0.125, 2.675, 1.005, 0.015,  0.045,  1.115, 10.005, 1234.565,
                                0.35,  0.45,  2.5,   -0.005, -1.005, 8.345, 99.995, 5e-3};
  // Ties and their neighbours one unit in the last place away.
  for (double tie : {0.125, 0.375, 0.625, 2.5, 10.25, 1048576.125, 0.25, 0.75, 17.5}) {
    // nextafter toward 0 and toward 1e300 gives the neighbours one unit in the last place below
    // and above each positive tie; the negatives are added beside them.
    for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (double v : values) {
    // Twenty decimals show the exact binary value behind a failing case.
    SCOPED_TRACE(Reference(v, 20));
    EXPECT_EQ(FormatFixed2(v), Reference(v, 2));
    EXPECT_EQ(FormatFixed1(v), Reference(v, 1));
  }
}

// Random values from the ranges that decoded parameters take, from values
// with three decimals (which lie near a half in the "0.00" form) and from
// huge magnitudes.
TEST(FormatFixed, agreesWithPrintfOnRandomValues) {
  // A fixed seed keeps the 200000 values the same on every run.
  std::mt19937_64 random(20170711);
  std::uniform_real_distribution<double> parameter(-400000.0, 400000.0);
  std::uniform_real_distribution<double> small(-2.0, 2.0);
  std::uniform_real_distribution<double> huge(-1e16, 1e16);
  std::uniform_int_distribution<std::int64_t> milli(-100000000, 100000000);
  std::uniform_int_distribution<int> exponent(-30, 60);
  const char* separators[] = {".", ","};
  for (int i = 0; i < 200000; ++i) {
    double v = 0;
    switch (i % 5) {
      case 0:
        v = parameter(random);
        break;
      case 1:
        v = small(random);
        break;
      case 2:
        // Three decimals, so many values sit near a half of 0.01.
        v = static_cast<double>(milli(random)) / 1000.0;
        break;
      case 3:
        // Multiples of 0.005, e.g. 7 / 200 = 0.035, lie on halves of 0.01 and, for odd multiples
        // of 0.05, of 0.1.
        v = static_cast<double>(milli(random)) / 200.0;
        break;  // halves of 0.01 and 0.1
      case 4:
        // Scaling by a power of two from -30 to 60 spans tiny values up to about 2.3e18.
        v = std::ldexp(small(random), exponent(random));
        break;
    }
    // Every 97th value is replaced by one up to 1e16 in magnitude.
    if (i % 97 == 0) v = huge(random);
    // Separators alternate with i; since 2 and 5 share no factor, every range meets both
    // separators.
    const char* separator = separators[i % 2];
    const std::string expected = Reference(v, 2, separator);
    ASSERT_EQ(FormatFixed2(v, separator), expected) << Reference(v, 20);
    ASSERT_EQ(FormatFixed1(v, separator), Reference(v, 1, separator)) << Reference(v, 20);
    const std::optional<std::string> fast = TryFixed2(v, separator[0]);
    // A declined value is not a failure; only written text must match.
    if (fast) {
      ASSERT_EQ(*fast, expected) << Reference(v, 20);
    }
  }
}

// The table exports' fast path writes the common values itself and leaves
// the rest to AppendFixed2.
TEST(FormatFixed, tryWriteFixed2WritesCommonValuesAndDeclinesOnlyRareOnes) {
  struct Case {
    double value;
    char separator;
    const char* expected;  // nullptr: left to AppendFixed2
  };
  const std::vector<Case> cases = {
      {4.1, '.', "4.10"},
      {4.1, ',', "4,10"},
      {-12, '.', "-12.00"},
      {0.05, '.', "0.05"},
      {-0.001, '.', "0.00"},
      {250, '.', "250.00"},
      {16100.000000000002, '.', "16100.00"},
      {99.7220497901476, '.', "99.72"},
      {-327680, '.', "-327680.00"},
      {1e20, '.', nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<std::string> text = TryFixed2(c.value, c.separator);
    if (c.expected == nullptr) {
      // 1e20 is one of the rare values the fast path declines.
      EXPECT_FALSE(text.has_value());
    } else {
      EXPECT_EQ(text, std::optional<std::string>(c.expected));
    }
  }
  // An exact tie, if written at all, goes to the even digit.
  EXPECT_NE(TryFixed2(0.125, '.'), std::optional<std::string>("0.13"));
}

// Where "%.15g" writes no exponent, the general form is its text.
TEST(FormatGeneral, agreesWithPrintfOnRandomValues) {
  std::mt19937_64 random(41);
  std::uniform_real_distribution<double> parameter(-400000.0, 400000.0);
  std::uniform_int_distribution<int> raw(-32768, 65535);
  for (int i = 0; i < 100000; ++i) {
    // Thirds of the values are wide parameters, tenths of raw integers, and values near 100 from
    // dividing by 10.7933, which gives many digits.
    double v = parameter(random);
    if (i % 3 == 1) v = raw(random) / 10.0;
    if (i % 3 == 2) v = 100.0 - static_cast<double>(raw(random) - 997) / 10.7933;
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    ASSERT_EQ(FormatGeneral(v), text) << Reference(v, 20);
  }
}

}  // namespace
}  // namespace quorvex
