// The one grammar of typed times against the table every reader of a time
// shares, the time texts of timestamp frames, and the file-name form of
// SatNOGS observations.

#include "base/utc_time_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/utc_calendar.h"  // the formatter
#include "tests/support/utc_time_cases.h"

namespace quorvex {
namespace {

using testsupport::MillisecondsOf;

TEST(UtcTimeText, takesEveryFormOfTheTableAsItsUtcTime) {
  for (const testsupport::TakenTime& c : testsupport::kTakenTimes)
    EXPECT_EQ(ParseUtcTime(c.text), MillisecondsOf(c.utc)) << c.text;
}

TEST(UtcTimeText, refusesEveryOtherText) {
  for (const char* text : testsupport::kRefusedTimes)
    EXPECT_EQ(ParseUtcTime(text), std::nullopt) << text;
  EXPECT_EQ(ParseUtcTime(""), std::nullopt);
  EXPECT_EQ(ParseUtcTime(std::string("2024-03-05\0", 11)), std::nullopt);
}

// What the one formatter writes reads back to the same millisecond, with
// each zone the grammar takes, over the whole range it takes.
TEST(UtcTimeText, readsBackWhatTheFormatterWrites) {
  const std::int64_t first = DaysFromCivil(0, 1, 1) * 86400000;
  const std::int64_t end = DaysFromCivil(10000, 1, 1) * 86400000;
  for (std::int64_t ms = first; ms < end; ms += 86400000LL * 365 * 7 + 3600000 * 5 + 61001) {
    const std::string text = FormatUtcMilliseconds(ms, 3);
    for (const std::string& written : {text, text + " UTC", text + "Z", text + "+00:00"})
      ASSERT_EQ(ParseUtcTime(written), ms) << written;
  }
  EXPECT_EQ(ParseUtcTime(FormatUtcMilliseconds(end - 1, 3)), end - 1);
}

// A timestamp frame's time text: the table's time, "UTC" and anything after.
TEST(UtcTimeText, timestampTextsAreReadUpToTheirUtc) {
  for (const testsupport::TimestampText& c : testsupport::kTimestampTexts) {
    const std::optional<std::int64_t> expected =
        c.utc ? std::optional<std::int64_t>(MillisecondsOf(*c.utc)) : std::nullopt;
    EXPECT_EQ(ParseLeadingUtcTime(c.text), expected) << c.text;
  }
  // The typed grammar's every time without a zone, closed by "UTC", and
  // every text it refuses, even with "UTC" behind it.
  for (const testsupport::TakenTime& c : testsupport::kTakenTimes) {
    const std::string_view text = c.text;
    if (text.find_first_of("Z+") != text.npos || text.find("UTC") != text.npos ||
        text.find('-', 11) != text.npos)
      continue;
    EXPECT_EQ(ParseLeadingUtcTime(std::string(text) + " UTC;x"), MillisecondsOf(c.utc)) << text;
  }
  for (const char* text : testsupport::kRefusedTimes)
    EXPECT_EQ(ParseLeadingUtcTime(std::string(text) + " UTC"), std::nullopt) << text;
  EXPECT_EQ(ParseLeadingUtcTime("2024-03-05 06:07:08"), std::nullopt);
  EXPECT_EQ(ParseLeadingUtcTime(""), std::nullopt);
}

TEST(UtcTimeText, fileNamesWriteTheClockWithDashesAndNothingElse) {
  const struct {
    const char* text;
    std::optional<testsupport::UtcClock> utc;
  } cases[] = {
      {"2024-03-05T06-07-08", testsupport::UtcClock{2024, 3, 5, 6, 7, 8}},
      {"2024-03-05 06-07-08", testsupport::UtcClock{2024, 3, 5, 6, 7, 8}},
      {"2024-02-30T06-07-08", std::nullopt},
      {"2024-03-05T24-00-00", std::nullopt},
      {"2024-03-05T06:07:08", std::nullopt},
      {"2024-03-05T06-07", std::nullopt},
      {"2024-03-05T06-07-08Z", std::nullopt},
      {" 2024-03-05T06-07-8", std::nullopt},
      {"2024-03-05", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::int64_t> expected =
        c.utc ? std::optional<std::int64_t>(MillisecondsOf(*c.utc)) : std::nullopt;
    EXPECT_EQ(ParseFileNameTime(c.text), expected) << c.text;
  }
}

}  // namespace
}  // namespace quorvex
