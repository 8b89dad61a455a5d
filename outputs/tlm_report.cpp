/*
 * Builds the plain-text parameter report. CatalogueReportPanel pairs the given value texts with
 * the catalogue's captions and units, and TlmReportText lays that panel out in fixed columns, two
 * parameters to a line, with every line ended by CR LF. PadRight fills each column to its width
 * but never cuts a longer text, so an overlong text shifts the columns after it.
 */
#include "outputs/tlm_report.h"

namespace quorvex {
namespace {

constexpr std::int16_t kCaptionWidth = 25;  // characters
constexpr std::int16_t kValueWidth = 10;
constexpr std::int16_t kUnitWidth = 10;
constexpr std::int16_t kLastUnitWidth = 8;
constexpr std::string_view kColumnSeparator = " |  ";
constexpr std::size_t kRuleLength = 55;
// The rule is as long as the title line: the title, five blanks and the attribution.
static_assert(kReportTitle.size() + 5 + kReportAttribution.size() == kRuleLength);

}  // namespace

std::string PadRight(std::string_view text, std::int16_t width) {
  std::string padded(text);
  // A width of zero or less, or a text already that wide, leaves the text unchanged.
  if (width > 0 && padded.size() < static_cast<std::size_t>(width))
    padded.append(static_cast<std::size_t>(width) - padded.size(), ' ');
  return padded;
}

ReportPanel CatalogueReportPanel(const std::array<std::string, kParameterCount>& values) {
  ReportPanel panel;
  for (int i = 0; i < kParameterCount; ++i) {
    panel.captions[i] = ParameterCatalogue::caption(i);
    panel.units[i] = ParameterCatalogue::unit(i);
  }
  panel.values = values;
  return panel;
}

std::string TlmReportText(const ReportPanel& panel) {
  std::string report;
  report.append(kReportTitle).append(5, ' ').append(kReportAttribution).append("\r\n");
  report.append(kRuleLength, '=').append("\r\n");
  report.append("\r\n");
  for (int i = 0; i < kParameterCount; i += 2) {
    report += PadRight(panel.captions[i], kCaptionWidth);
    report += PadRight(panel.values[i], kValueWidth);
    report += PadRight(panel.units[i], kUnitWidth);
    // The last parameter has no partner: its line ends after its own columns.
    if (i + 1 < kParameterCount) {
      report += kColumnSeparator;
      report += PadRight(panel.captions[i + 1], kCaptionWidth);
      report += PadRight(panel.values[i + 1], kValueWidth);
      report += PadRight(panel.units[i + 1], kLastUnitWidth);
    }
    report += "\r\n";
  }
  return report;
}

}  // namespace quorvex
