#include "outputs/tlm_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/files.h"

namespace quorvex {
namespace {

using testsupport::SplitCrLfLines;

TEST(PadRightTest, padsWithBlanksAndNeverTruncates) {
  struct Case {
    std::string text;
    std::int16_t width;
    std::string padded;
  };
  const Case cases[] = {
      {"", 10, std::string(10, ' ')},
      {"Packet Counter", 25, "Packet Counter" + std::string(11, ' ')},
      {"123456789012", 10, "123456789012"},
      {"abc", 3, "abc"},
      {"abc", 0, "abc"},
      {"abc", -5, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(PadRight(c.text, c.width), c.padded) << c.text;
}

std::array<std::string, kParameterCount> ValueTexts() {
  std::array<std::string, kParameterCount> values;
  for (int i = 0; i < kParameterCount; ++i) values[i] = std::to_string(i);
  values[2] = "5";
  values[3] = "4.1";
  values[22] = "99.7";
  return values;
}

// `text` followed by blanks up to `width` characters, as a reader counts them.
std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// Characters `first` to `last` (counted from 1) of `line`.
std::string Columns(const std::string& line, std::size_t first, std::size_t last) {
  return line.substr(first - 1, last - first + 1);
}

// The layout a reader of the report sees, counted by hand: the title line
// of 25 + 5 + 25 characters, a rule of 55 "=", a blank line, twenty pair lines
// of 25 + 10 + 10 + 4 + 25 + 10 + 8 = 92 characters, and parameter 40 alone.
TEST(TlmReportTest, hasTwentyFourLinesWithTitleRuleAndPairs) {
  const auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(ValueTexts())));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "Quorvex Telemetry Decoder     by Quorvex ground station");
  EXPECT_EQ(lines[0].size(), 55u);
  EXPECT_EQ(lines[1], std::string(55, '='));
  EXPECT_EQ(lines[2], "");
  for (int line = 3; line < 23; ++line) EXPECT_EQ(lines[line].size(), 92u) << line;
  // Parameter 40 has no partner: its line ends after its own three columns.
  EXPECT_EQ(lines[23], "GPS Status               40                  ");
  EXPECT_EQ(lines[23].size(), 45u);
  EXPECT_EQ(lines[14].substr(0, 45), Padded("Antenna Temp", 25) + Padded("99.7", 10) + Padded("C", 10));
}

TEST(TlmReportTest, pairLineColumns) {
  const auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(ValueTexts())));
  const std::string& pair = lines[4];  // parameters 2 and 3
  ASSERT_EQ(pair.size(), 92u);
  EXPECT_EQ(Columns(pair, 1, 25), Padded("Status", 25));
  EXPECT_EQ(Columns(pair, 26, 35), Padded("5", 10));
  EXPECT_EQ(Columns(pair, 36, 45), std::string(10, ' '));  // Status has no unit
  EXPECT_EQ(Columns(pair, 46, 49), " |  ");
  EXPECT_EQ(Columns(pair, 50, 74), Padded("Boost1 Volt", 25));
  EXPECT_EQ(Columns(pair, 75, 84), Padded("4.1", 10));
  EXPECT_EQ(Columns(pair, 85, 92), Padded("V", 8));
  // A right-hand parameter without unit ends in eight blanks.
  EXPECT_EQ(lines[3].substr(84), std::string(8, ' '));
}

TEST(TlmReportTest, longValuesShiftTheLineAndEmptyValuesGiveBlanks) {
  auto values = ValueTexts();
  values[0] = "123456789012";  // two characters too long
  values[1] = "";
  values[4] = "";
  values[5] = "";
  auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(values)));
  EXPECT_EQ(lines[3], Padded("Packet Counter", 25) + "123456789012" + std::string(10, ' ') +
                          " |  " + Padded("Command Counter", 25) + std::string(10, ' ') +
                          std::string(8, ' '));
  EXPECT_EQ(lines[3].size(), 94u);
  EXPECT_EQ(lines[5], Padded("Boost2 Volt", 25) + std::string(10, ' ') + Padded("V", 10) + " |  " +
                          Padded("Boost3 Volt", 25) + std::string(10, ' ') + Padded("V", 8));

  // A longer value moves the rest of its line by its excess only.
  values[0] = "123456789012.25";
  values[1] = "0";
  lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(values)));
  EXPECT_EQ(lines[3], Padded("Packet Counter", 25) + "123456789012.25" + std::string(10, ' ') +
                          " |  " + Padded("Command Counter", 25) + Padded("0", 10) +
                          std::string(8, ' '));
  EXPECT_EQ(lines[3].size(), 92u + 5);
}

}  // namespace
}  // namespace quorvex
