/*
 * Tests the limits file: ParseLimits on short texts, ReadLimitsFile on files on disk, the message
 * LimitProblemsText builds from ignored lines, and LimitTable::classify on values at and around
 * thresholds. Each line gives a catalogue caption, then "=", then four thresholds in the order
 * red-low, yellow-low, yellow-high, red-high, where "-" leaves one out. A bad line is counted and
 * named by its line number, and the lines after it are still read.
 */
#include "analysis/limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

// Indexes into the limit table of Battery Volt, Battery Temp and -Y Temp; the tests read results
// back with table.at at these indexes.
constexpr int kBatteryVolt = 6;
constexpr int kBatteryTemp = 20;
constexpr int kMinusYTemp = 15;

struct ParseCase {
  const char* name;
  const char* text;
  int parameter;  // whose limits are checked; -1: none expected anywhere
  // The four thresholds expected, in file order; none means the threshold was left out with "-".
  std::optional<double> redLow, yellowLow, yellowHigh, redHigh;
  // Line numbers of the ignored lines, in the order they are named.
  std::vector<std::size_t> problemLines;
};

class LimitsParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(LimitsParseTest, ReadsThresholdsAndReportsBadLines) {
  const ParseCase& c = GetParam();
  const LimitsReadResult result = ParseLimits(c.text);
  // Text handed to ParseLimits counts as found; the missing file tested below does not.
  EXPECT_TRUE(result.found);
  std::vector<std::size_t> lines;
  for (const IgnoredLine& problem : result.ignored.named()) lines.push_back(problem.line);
  // count() covers every ignored line and named() the lines listed. With this few bad lines the
  // two agree.
  EXPECT_EQ(result.ignored.count(), c.problemLines.size());
  EXPECT_EQ(lines, c.problemLines);
  // -1 marks the cases whose lines leave no limits at all.
  if (c.parameter < 0) {
    EXPECT_TRUE(result.table.empty());
    return;
  }
  const ParameterLimits& limits = result.table.at(c.parameter);
  EXPECT_EQ(limits.redLow, c.redLow);
  EXPECT_EQ(limits.yellowLow, c.yellowLow);
  EXPECT_EQ(limits.yellowHigh, c.yellowHigh);
  EXPECT_EQ(limits.redHigh, c.redHigh);
}

// Shorthand for a threshold left out with "-".
const std::optional<double> none;

INSTANTIATE_TEST_SUITE_P(
    Lines, LimitsParseTest,
    testing::Values(
        ParseCase{"Good", "Battery Volt = 6.6 7.0 8.3 8.5\n", kBatteryVolt, 6.6, 7.0, 8.3, 8.5, {}},
        ParseCase{"CaseBlanksAndCrLf", "  battery VOLT=6.6\t7   8.3 8.5  \r\n", kBatteryVolt,
                  6.6, 7.0, 8.3, 8.5, {}},
        ParseCase{"MissingValues", "Battery Temp = - -5 40 -\n", kBatteryTemp, none, -5.0, 40.0,
                  none, {}},
        ParseCase{"SignedCaption", "-Y Temp = -40 -30 60 70\n", kMinusYTemp, -40.0, -30.0, 60.0,
                  70.0, {}},
        ParseCase{"CommentsAndEmptyLines", "# comment\n\n; other comment\nBattery Volt = - - - 9\n",
                  kBatteryVolt, none, none, none, 9.0, {}},
        ParseCase{"UnknownCaption", "Battery Voltage = 1 2 3 4\nBattery Volt = 1 2 3 4\n",
                  kBatteryVolt, 1.0, 2.0, 3.0, 4.0, {1}},
        ParseCase{"ThreeThresholds", "Battery Volt = 6.6 7.0 8.3\n", -1, none, none, none, none,
                  {1}},
        ParseCase{"FiveThresholds", "Battery Volt = 6.6 7.0 8.3 8.5 9\n", -1, none, none, none,
                  none, {1}},
        ParseCase{"NotANumber", "Battery Volt = 6,6 7.0 8.3 8.5\n", -1, none, none, none, none,
                  {1}},
        ParseCase{"NoEquals", "Battery Volt 6.6 7.0 8.3 8.5\n", -1, none, none, none, none, {1}},
        ParseCase{"OutOfOrder", "Battery Volt = 7.0 6.6 8.3 8.5\n", -1, none, none, none, none,
                  {1}},
        ParseCase{"OutOfOrderAcrossDash", "Battery Volt = 9 - - 8\n", -1, none, none, none, none,
                  {1}},
        ParseCase{"InfinityIsNoNumber", "Battery Volt = - - - inf\n", -1, none, none, none, none,
                  {1}},
        ParseCase{"GivenTwiceFirstKept",
                  "Battery Volt = 1 2 3 4\r\r\nBattery Volt = 5 6 7 8\n", kBatteryVolt, 1.0, 2.0,
                  3.0, 4.0, {3}},
        ParseCase{"NothingButDashes", "Battery Volt = - - - -\n", -1, none, none, none, none, {}},
        ParseCase{"ByteOrderMarkBeforeFirstCaption", "\xEF\xBB\xBF" "Battery Volt = 1 2 3 4\n",
                  kBatteryVolt, 1.0, 2.0, 3.0, 4.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent file is no error: nothing found, nothing ignored and an empty message.
TEST(LimitsFile, MissingFileMeansNoLimitsAndNoProblem) {
  const LimitsReadResult result = ReadLimitsFile("/nonexistent/folder/limits.ini");
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(result.ignored.empty());
  EXPECT_EQ(LimitProblemsText(result), "");
  EXPECT_TRUE(result.table.empty());
}

TEST(LimitsFile, ReadsFileAndNamesEveryBadLineOnce) {
  testsupport::TempFolder folder;
  const std::string path = (folder.path() / "limits.ini").string();
  // Written in binary so that the CRLF ends reach the parser unchanged.
  std::ofstream(path, std::ios::binary) << "Battery Volt = 6.6 7.0 8.3 8.5\r\nFoo = 1 2 3 4\r\n"
                                           "Battery Temp = 1 2\r\n";
  const LimitsReadResult result = ReadLimitsFile(path);
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.table.at(kBatteryVolt).redHigh, 8.5);
  // The message starts with the file name, then gives the count, then each line with its reason.
  EXPECT_EQ(LimitProblemsText(result),
            "limits.ini: 2 lines ignored: line 2 (unknown caption \"Foo\"), line 3 (four "
            "thresholds expected, 2 given)");
  // With no ignored lines the message is empty.
  EXPECT_EQ(LimitProblemsText(ParseLimits("Battery Volt = 1 2 3 4\n")), "");
}

TEST(LimitsFile, ManyBadLinesAreCountedAndOnlyTheFirstNamed) {
  std::string text;
  // 1000 copies of a line with an unknown caption.
  for (int i = 0; i < 1000; ++i) text += "Foo = 1 2 3 4\n";
  const LimitsReadResult result = ParseLimits(text);
  EXPECT_EQ(result.ignored.count(), 1000u);
  const std::string message = LimitProblemsText(result);
  EXPECT_TRUE(message.starts_with("limits.ini: 1000 lines ignored: line 1 (unknown caption "
                                  "\"Foo\"), line 2 ("))
      << message;
  // Only the first five lines are named and "…" stands for the rest, while the count still says
  // 1000.
  EXPECT_TRUE(message.ends_with("line 5 (unknown caption \"Foo\"), …")) << message;
}

TEST(LimitsFile, FileBytesInReasonsAreEscapedAndCut) {
  // The caption holds an escape sequence, a NUL byte and 100 x's.
  const std::string caption = std::string("Bat\x1b[2Jtery") + '\0' + "Volt" + std::string(100, 'x');
  const LimitsReadResult result = ParseLimits(caption + " = 1 2 3 4\nBattery Volt = 1 2 \x07 4\n");
  const std::string message = LimitProblemsText(result);
  // Control bytes appear as \xNN escapes, and the caption is cut after 24 of its x's with "…".
  EXPECT_EQ(message,
            "limits.ini: 2 lines ignored: line 1 (unknown caption "
            "\"Bat\\x1b[2Jtery\\x00Volt" + std::string(24, 'x') + "…\"), line 2 (\"\\x07\" is no "
            "number)");
  // No raw escape byte reaches the message, so printing it cannot drive the terminal.
  EXPECT_EQ(message.find('\x1b'), std::string::npos);
}

TEST(LimitsFile, LongFileIsReadToTheLastWholeLineWithinTheLimit) {
  testsupport::TempFolder folder;
  const std::string path = (folder.path() / "limits.ini").string();
  std::string text = "Battery Volt = 1 2 3 4\n";
  text.resize(kSmallTextFileLimit - 4, '#');
  text += "\nBattery Temp = 1 2 3 4\n";  // crosses the limit
  std::ofstream(path, std::ios::binary) << text;
  const LimitsReadResult result = ReadLimitsFile(path);
  // Cutting a long file short is no error. Every whole line within the limit is read, and the
  // message only says how much was read.
  EXPECT_TRUE(result.error.empty());
  EXPECT_EQ(result.table.at(kBatteryVolt).redLow, 1.0);
  // The line that crosses the limit is dropped whole rather than read in part.
  EXPECT_FALSE(result.table.at(kBatteryTemp).any());
  // The second argument is the file name shown in the message.
  EXPECT_EQ(LimitProblemsText(result, "l.ini"), "l.ini: only its first 64 KiB are read");
}

TEST(LimitsCaptions, EveryCaptionIsFoundWhateverItsCase) {
  for (const ParameterInfo& row : ParameterCatalogue::rows()) {
    std::string upper(row.caption);
    // Upper-casing each caption checks that the match ignores case for every catalogue row.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const LimitsReadResult result = ParseLimits(upper + " = 1 2 3 4\n");
    EXPECT_TRUE(result.ignored.empty()) << row.caption;
    EXPECT_EQ(result.table.at(row.index).redLow, 1.0) << row.caption;
  }
}

// Values on, just inside and just outside each threshold of
// Battery Volt = 6.6 7.0 8.3 8.5; a value equal to a threshold is within it.
struct ColourCase {
  double value;
  LimitState expected;
};

class LimitColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(LimitColourTest, EqualToAThresholdIsWithinIt) {
  // With thresholds 6.6 7.0 8.3 8.5, the value 6.6 is yellow rather than red and 7.0 is ok rather
  // than yellow; 8.3 is ok and 8.5 yellow. A value on a threshold takes the milder side.
  const LimitsReadResult result = ParseLimits("Battery Volt = 6.6 7.0 8.3 8.5\n");
  // The decoder's value of a raw byte 66 is 66 / 10, the same double as 6.6.
  EXPECT_EQ(result.table.classify(kBatteryVolt, GetParam().value), GetParam().expected)
      << GetParam().value;
}

// Each threshold gets a value exactly on it and values just inside or outside it. 6.5 lies below
// red-low and 8.6 above red-high.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, LimitColourTest,
    testing::Values(ColourCase{6.5, LimitState::Red}, ColourCase{66 / 10.0, LimitState::Yellow},
                      ColourCase{6.9, LimitState::Yellow}, ColourCase{70 / 10.0, LimitState::Ok},
                      ColourCase{7.5, LimitState::Ok}, ColourCase{83 / 10.0, LimitState::Ok},
                      ColourCase{8.4, LimitState::Yellow},
                      ColourCase{85 / 10.0, LimitState::Yellow},
                      ColourCase{8.6, LimitState::Red}));

TEST(LimitColour, MissingThresholdsAndNamesOfStates) {
  // "- 0 - 50" means no red-low, yellow-low 0, no yellow-high and red-high 50. So a value below 0
  // is at most yellow, and a value above 50 goes straight to red.
  const LimitsReadResult result = ParseLimits("Battery Temp = - 0 - 50\n");
  const LimitTable& table = result.table;
  EXPECT_EQ(table.classify(kBatteryTemp, -100), LimitState::Yellow);  // no red-low
  EXPECT_EQ(table.classify(kBatteryTemp, 0), LimitState::Ok);
  EXPECT_EQ(table.classify(kBatteryTemp, 49), LimitState::Ok);  // no yellow-high
  EXPECT_EQ(table.classify(kBatteryTemp, 50.5), LimitState::Red);
  EXPECT_EQ(table.classify(kBatteryVolt, -1e9), LimitState::Ok);  // no limits at all
  // LimitStateName gives the lowercase name of each state.
  EXPECT_EQ(LimitStateName(LimitState::Ok), "ok");
  EXPECT_EQ(LimitStateName(LimitState::Yellow), "yellow");
  EXPECT_EQ(LimitStateName(LimitState::Red), "red");
}

}  // namespace
}  // namespace quorvex
