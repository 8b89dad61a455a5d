// What the catalogue promises to those who read it: the decoder (every field
// inside a telemetry frame, none over another or over the tag), the outputs
// (captions and units that a CSV cell, a JSON string, a report column and a
// limits file can carry as they are) and the lookups. The captions
// themselves are checked where they are written out, against the golden
// header lines of the CSV and report tests.

#include "decoder/parameter_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

namespace quorvex {
namespace {

constexpr int kFirstFieldPosition = 18;  // the AX.25 information field starts here
constexpr int kLastFieldPosition = 108;  // a telemetry frame's last decoded byte
constexpr int kTagFirst = 100;           // four tag characters, 100 to 103
constexpr int kTagLast = 103;

int WidthOf(FieldKind kind) {
  return kind == FieldKind::UInt16 || kind == FieldKind::Int16 ? 2 : 1;
}

TEST(ParameterCatalogue, everyFieldLiesInTheFrameApartFromTheOthersAndTheTag) {
  std::set<int> taken;
  for (int p = kTagFirst; p <= kTagLast; ++p) taken.insert(p);
  for (const ParameterInfo& row : ParameterCatalogue::rows()) {
    SCOPED_TRACE(std::string(row.caption));
    for (int p = row.position; p < row.position + WidthOf(row.kind); ++p) {
      EXPECT_GE(p, kFirstFieldPosition);
      EXPECT_LE(p, kLastFieldPosition);
      EXPECT_TRUE(taken.insert(p).second) << "position " << p << " is read twice";
    }
  }
}

// A caption is a CSV cell, a JSON string, a report column and a key of the
// limits file: none of them quotes or escapes it.
TEST(ParameterCatalogue, captionsAndUnitsNeedNoQuotingAnywhere) {
  for (const ParameterInfo& row : ParameterCatalogue::rows()) {
    SCOPED_TRACE(std::string(row.caption));
    ASSERT_FALSE(row.caption.empty());
    EXPECT_NE(row.caption.front(), ' ');
    EXPECT_NE(row.caption.back(), ' ');
    // Not a comment line of the limits file.
    EXPECT_NE(row.caption.front(), '#');
    EXPECT_NE(row.caption.front(), ';');
    for (const std::string_view text : {row.caption, row.unit})
      for (const char c : text) {
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << text;
        EXPECT_EQ(std::string_view(";\"\\=,\t").find(c), std::string_view::npos) << text;
      }
    EXPECT_LE(row.unit.size(), 3u);  // the unit column beside a value box
  }
}

// Limits files and --param name parameters by caption in any letter case,
// so no two captions may differ in case alone, and each finds its own row.
TEST(ParameterCatalogue, everyCaptionFindsItsOwnRowWhateverItsCase) {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& row = ParameterCatalogue::rows()[static_cast<std::size_t>(i)];
    SCOPED_TRACE(std::string(row.caption));
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(&ParameterCatalogue::at(i), &row);
    std::string upper(row.caption), lower(row.caption);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ParameterCatalogue::findCaption(row.caption), i);
    EXPECT_EQ(ParameterCatalogue::findCaption(upper), i);
    EXPECT_EQ(ParameterCatalogue::findCaption(lower), i);
  }
  for (const std::string_view unknown : {"", "Battery", "Battery Volt ", "Battery  Volt", "Volt"})
    EXPECT_EQ(ParameterCatalogue::findCaption(unknown), -1) << unknown;
}

TEST(ParameterCatalogue, onlyAntennaTemperatureIsShownWithOneDecimal) {
  for (const ParameterInfo& row : ParameterCatalogue::rows())
    EXPECT_EQ(row.displayFormat,
              row.caption == "Antenna Temp" ? DisplayFormat::OneDecimal : DisplayFormat::General)
        << row.caption;
}

}  // namespace
}  // namespace quorvex
