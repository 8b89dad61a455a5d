#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoder/parameter_catalogue.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

// The main window's panel: 14 rows of 3 cells, the parameter index of each
// cell row by row, -1 for an empty cell. The grid groups the parameters by
// kind, so it is not in index order; the window and the web view lay their
// panels out by it.
inline constexpr int kPanelRows = 14;
inline constexpr int kPanelColumns = 3;
// clang-format off
inline constexpr std::array<std::array<int, kPanelColumns>, kPanelRows> kPanelGrid{{
    { 0,  1,  2},
    { 3,  4,  5},
    { 6,  7,  8},
    { 9, 10, 11},
    {15, 16, 14},
    {17, 18, 19},
    {20, 21, 22},
    {23, 24, 25},
    {26, 27, 28},
    {29, 30, 31},
    {33, 34, 32},
    {36, 37, 35},
    {39, 40, 38},
    {-1, 12, 13},
}};
// clang-format on
// The panel's two blocks: a wider step stands between this row (counted
// from 1) and the next.
inline constexpr int kPanelBreakAfterRow = 4;

// The text a value box shows for parameter `index`: the general form, or
// "0.0" for the one parameter displayed with one decimal.
std::string DisplayValueText(int index, double value, std::string_view decimalSeparator);

// The 41 value texts of a record as the panel shows them.
std::array<std::string, kParameterCount> RecordValueTexts(const TelemetryRecord& record,
                                                          std::string_view decimalSeparator);

}  // namespace quorvex
