#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/parameter_catalogue.h"

namespace quorvex {

// `text` followed by blanks up to `width` characters; never truncated.
std::string PadRight(std::string_view text, std::int16_t width);

// What the parameter panel shows for one record: the texts of the report.
struct ReportPanel {
  std::array<std::string, kParameterCount> captions;
  std::array<std::string, kParameterCount> values;
  std::array<std::string, kParameterCount> units;
};

// The catalogue's captions and units with the given value texts.
ReportPanel CatalogueReportPanel(const std::array<std::string, kParameterCount>& values);

// The fixed-column report of one record: a title line, a rule and an empty
// line, then the parameters two to a line (caption 25, value 10, unit 10,
// " |  ", caption 25, value 10, unit 8) and parameter 40 alone on the last
// line. CR LF after every line.
std::string TlmReportText(const ReportPanel& panel);

inline constexpr std::string_view kReportTitle = "Quorvex Telemetry Decoder";
inline constexpr std::string_view kReportAttribution = "by Quorvex ground station";

}  // namespace quorvex
