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

TEST(TlmReportTest, hasTwentyFourLinesWithTitleRuleAndPairs) {
  const auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(ValueTexts())));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "Quorvex Telemetry Decoder     " + std::string(kReportAttribution));
  EXPECT_EQ(lines[0].size(), 55u);
  EXPECT_EQ(lines[1], std::string(55, '='));
  EXPECT_EQ(lines[2], "");
  for (int line = 3; line < 23; ++line) EXPECT_EQ(lines[line].size(), 92u) << line;
  // Parameter 40 has no partner: its line ends after its own three columns.
  EXPECT_EQ(lines[23], PadRight("GPS Status", 25) + PadRight("40", 10) + std::string(10, ' '));
  EXPECT_EQ(lines[14].substr(0, 35), PadRight("Antenna Temp", 25) + PadRight("99.7", 10));
}

TEST(TlmReportTest, pairLineColumns) {
  const auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(ValueTexts())));
  const std::string& pair = lines[4];  // parameters 2 and 3
  EXPECT_EQ(pair.substr(0, 25), PadRight("Status", 25));
  EXPECT_EQ(pair.substr(25, 10), PadRight("5", 10));
  EXPECT_EQ(pair.substr(35, 10), std::string(10, ' '));
  EXPECT_EQ(pair.substr(45, 4), " |  ");
  EXPECT_EQ(pair.substr(49, 25), PadRight("Boost1 Volt", 25));
  EXPECT_EQ(pair.substr(74, 10), PadRight("4.1", 10));
  EXPECT_EQ(pair.substr(84, 8), PadRight("V", 8));
  // A right-hand parameter without unit ends in eight blanks.
  EXPECT_EQ(lines[3].substr(84), std::string(8, ' '));
}

TEST(TlmReportTest, longValuesShiftTheLineAndEmptyValuesGiveBlanks) {
  auto values = ValueTexts();
  values[0] = "123456789012";  // two characters too long
  values[1] = "";
  const auto lines = SplitCrLfLines(TlmReportText(CatalogueReportPanel(values)));
  EXPECT_EQ(lines[3], PadRight("Packet Counter", 25) + "123456789012" + std::string(10, ' ') +
                          " |  " + PadRight("Command Counter", 25) + std::string(10, ' ') +
                          std::string(8, ' '));
  EXPECT_EQ(lines[3].size(), 94u);
}

}  // namespace
}  // namespace quorvex
