#include "decoder/parameter_catalogue.h"

#include <cassert>

namespace quorvex {
namespace {

using enum DisplayFormat;

// clang-format off
constexpr std::array<ParameterInfo, kParameterCount> kRows{{
    { 0, "Packet Counter",  "",    General},
    { 1, "Command Counter", "",    General},
    { 2, "Status",          "",    General},
    { 3, "Boost1 Volt",     "V",   General},
    { 4, "Boost2 Volt",     "V",   General},
    { 5, "Boost3 Volt",     "V",   General},
    { 6, "Battery Volt",    "V",   General},
    { 7, "THRVU Volt",      "V",   General},
    { 8, "Input 1 Curr",    "mA",  General},
    { 9, "Input 2 Curr",    "mA",  General},
    {10, "Input 3 Curr",    "mA",  General},
    {11, "Sun Current",     "mA",  General},
    {12, "Battery Curr",    "mA",  General},
    {13, "TX Current",      "mA",  General},
    {14, "RX Current",      "mA",  General},
    {15, "-Y Temp",         "C",   General},
    {16, "+Y Temp",         "C",   General},
    {17, "+X Temp",         "C",   General},
    {18, "-X Temp",         "C",   General},
    {19, "+Z Temp",         "C",   General},
    {20, "Battery Temp",    "C",   General},
    {21, "OBC CPU Temp",    "C",   General},
    {22, "Antenna Temp",    "C",   OneDecimal},
    {23, "LO Temp",         "C",   General},
    {24, "PA Temp",         "C",   General},
    {25, "ARM CPU Temp",    "C",   General},
    {26, "Magnetometer X",  "nT",  General},
    {27, "Magnetometer Y",  "nT",  General},
    {28, "Magnetometer Z",  "nT",  General},
    {29, "ADCS State 1",    "",    General},
    {30, "ADCS State 2",    "",    General},
    {31, "RX Doppler",      "Hz",  General},
    {32, "RX RSSI",         "dBm", General},
    {33, "RF Power refl",   "mW",  General},
    {34, "RF Power forw",   "mW",  General},
    {35, "Antenna Status",  "",    General},
    {36, "INMS Temp",       "C",   General},
    {37, "ADCS SW ID",      "",    General},
    {38, "Y Axis Wheel",    "rpm", General},
    {39, "Reboot Counter",  "",    General},
    {40, "GPS Status",      "",    General},
}};
// clang-format on

constexpr bool indicesMatchPositions() {
  for (int i = 0; i < kParameterCount; ++i)
    if (kRows[i].index != i) return false;
  return true;
}
static_assert(indicesMatchPositions());

}  // namespace

const std::array<ParameterInfo, kParameterCount>& ParameterCatalogue::rows() {
  return kRows;
}

const ParameterInfo& ParameterCatalogue::at(int index) {
  assert(index >= 0 && index < kParameterCount);
  return kRows[static_cast<std::size_t>(index)];
}

}  // namespace quorvex
