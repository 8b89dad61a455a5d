#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/limits.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

// What the record display writes into the panel and the record line for one
// record. Value texts use the given decimal separator (UTF-8); the three
// record texts keep the record's Latin-1 bytes.
struct RecordTexts {
  std::array<std::string, kParameterCount> values;
  std::string tag;
  std::string address;
  std::string rxTime;
};

// Each value in its parameter's display form: the general form, or "0.0" for
// the one parameter shown with one decimal.
RecordTexts FormatRecordTexts(const TelemetryRecord& record, std::string_view decimalSeparator);

// A value box's tooltip on its parameter's limits, the nearer threshold of
// each side first: "yellow below 7 V, red below 6.6 V, yellow above 8.3 V,
// red above 8.5 V"; "" for a parameter without limits. Numbers take the
// given decimal separator, as the values in the panel do.
std::string LimitsText(const ParameterLimits& limits, std::string_view unit,
                       std::string_view decimalSeparator);

// The navigator's position text: "#", the position, " / ", the record count.
std::string NavigatorText(int position, std::int32_t recordCount);

// The navigator's largest position for a store of `recordCount` records. The
// position never drops below 1, so an empty store keeps the navigator on
// position 1, which shows an empty record.
int NavigatorMaximum(std::int32_t recordCount);

// The chart frame's caption: the parameter's caption, with its unit in
// brackets when it has one ("Battery Volt (V)", "Status").
std::string ChartFrameCaption(std::string_view caption, std::string_view unit);

}  // namespace quorvex
