#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoder/parameter_catalogue.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

// The text a value box shows for parameter `index`: the general form, or
// "0.0" for the one parameter displayed with one decimal.
std::string DisplayValueText(int index, double value, std::string_view decimalSeparator);

// The 41 value texts of a record as the panel shows them.
std::array<std::string, kParameterCount> RecordValueTexts(const TelemetryRecord& record,
                                                          std::string_view decimalSeparator);

}  // namespace quorvex
