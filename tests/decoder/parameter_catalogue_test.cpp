#include "decoder/parameter_catalogue.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quorvex {
namespace {

struct ExpectedRow {
  std::string_view caption;
  std::string_view unit;
};

// Every caption and unit as the panel, the CSV header and the report show
// them, by index.
// clang-format off
constexpr ExpectedRow kExpected[kParameterCount] = {
    {"Packet Counter",  ""},    {"Command Counter", ""},    {"Status",          ""},
    {"Boost1 Volt",     "V"},   {"Boost2 Volt",     "V"},   {"Boost3 Volt",     "V"},
    {"Battery Volt",    "V"},   {"THRVU Volt",      "V"},   {"Input 1 Curr",    "mA"},
    {"Input 2 Curr",    "mA"},  {"Input 3 Curr",    "mA"},  {"Sun Current",     "mA"},
    {"Battery Curr",    "mA"},  {"TX Current",      "mA"},  {"RX Current",      "mA"},
    {"-Y Temp",         "C"},   {"+Y Temp",         "C"},   {"+X Temp",         "C"},
    {"-X Temp",         "C"},   {"+Z Temp",         "C"},   {"Battery Temp",    "C"},
    {"OBC CPU Temp",    "C"},   {"Antenna Temp",    "C"},   {"LO Temp",         "C"},
    {"PA Temp",         "C"},   {"ARM CPU Temp",    "C"},   {"Magnetometer X",  "nT"},
    {"Magnetometer Y",  "nT"},  {"Magnetometer Z",  "nT"},  {"ADCS State 1",    ""},
    {"ADCS State 2",    ""},    {"RX Doppler",      "Hz"},  {"RX RSSI",         "dBm"},
    {"RF Power refl",   "mW"},  {"RF Power forw",   "mW"},  {"Antenna Status",  ""},
    {"INMS Temp",       "C"},   {"ADCS SW ID",      ""},    {"Y Axis Wheel",    "rpm"},
    {"Reboot Counter",  ""},    {"GPS Status",      ""},
};
// clang-format on

TEST(ParameterCatalogue, everyRowHasItsCaptionUnitAndIndex) {
  ASSERT_EQ(ParameterCatalogue::rows().size(), static_cast<std::size_t>(kParameterCount));
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(i);
    const ParameterInfo& row = ParameterCatalogue::rows()[static_cast<std::size_t>(i)];
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.caption, kExpected[i].caption);
    EXPECT_EQ(row.unit, kExpected[i].unit);
    // The lookups by index read the same row.
    EXPECT_EQ(&ParameterCatalogue::at(i), &row);
    EXPECT_EQ(ParameterCatalogue::caption(i), kExpected[i].caption);
    EXPECT_EQ(ParameterCatalogue::unit(i), kExpected[i].unit);
  }
}

TEST(ParameterCatalogue, exactlyNineParametersHaveNoUnit) {
  std::vector<int> withoutUnit;
  for (const ParameterInfo& row : ParameterCatalogue::rows())
    if (row.unit.empty()) withoutUnit.push_back(row.index);
  EXPECT_EQ(withoutUnit, (std::vector<int>{0, 1, 2, 29, 30, 35, 37, 39, 40}));
}

TEST(ParameterCatalogue, onlyAntennaTemperatureIsShownWithOneDecimal) {
  for (int i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ParameterCatalogue::displayFormat(i),
              i == 22 ? DisplayFormat::OneDecimal : DisplayFormat::General);
  }
}

}  // namespace
}  // namespace quorvex
