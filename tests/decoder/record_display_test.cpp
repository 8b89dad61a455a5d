/*
 * Tests how record values become display text: parameter index 22 is shown with one decimal and
 * every other index in the general form, each with the chosen separator. RecordValueTexts applies
 * that choice to every value of a record, so an empty record shows "0" everywhere but at index 22.
 */
#include "decoder/record_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(DisplayValueText, antennaTemperatureHasOneDecimalAndTheRestTheGeneralForm) {
  struct Case {
    int index;
    double value;
    const char* separator;
    const char* expected;
  };
  // The same value 99.7220497901476 gives "99.7" at index 22 but all fifteen digits at 21 and 23,
  // so the form follows the index, not the value.
  const std::vector<Case> cases = {
      {22, 99.7220497901476, ".", "99.7"},
      {22, 100, ".", "100.0"},
      {22, 192.37211974095038, ",", "192,4"},
      {3, 1.5, ".", "1.5"},
      {3, 1.5, ",", "1,5"},
      {13, 2550, ".", "2550"},
      {8, 16100.000000000002, ".", "16100"},
      {21, 99.7220497901476, ".", "99.7220497901476"},
      {23, 99.7220497901476, ".", "99.7220497901476"},
      {26, -327680, ".", "-327680"},
      {0, 0, ".", "0"},
      {0, 123456789012.25, ".", "123456789012.25"},
      {22, 99.7220497901476, ",", "99,7"},
      {22, 100, ",", "100,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(DisplayValueText(c.index, c.value, c.separator), c.expected);
  }
}

TEST(RecordValueTexts, givesEveryValueItsOwnText) {
  TelemetryRecord record;
  // Each value is i + 0.25, so index 22 holds 22.25, an exact tie that one decimal rounds to the
  // even "22,2".
  for (int i = 0; i < kParameterCount; ++i) record.values[i] = i + 0.25;
  const auto texts = RecordValueTexts(record, ",");
  for (int i = 0; i < kParameterCount; ++i) {
    const std::string general = std::to_string(i) + ",25";
    EXPECT_EQ(texts[i], i == 22 ? "22,2" : general) << i;  // 22.25 is an exact tie
  }
}

// An empty record, as the display shows for a position above the records.
TEST(RecordValueTexts, anEmptyRecordShowsZerosAndZeroPointZero) {
  for (const char* separator : {".", ","}) {
    // A default record holds zeros, so index 22 shows "0" and "0" joined by the separator.
    const auto texts = RecordValueTexts(TelemetryRecord{}, separator);
    for (int i = 0; i < kParameterCount; ++i)
      EXPECT_EQ(texts[i], i == 22 ? std::string("0") + separator + "0" : "0") << i;
  }
}

}  // namespace
}  // namespace quorvex
