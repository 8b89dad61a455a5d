/*
 * Builds the display strings for one record and for the window around it. These are the value,
 * tag, address and reception-time texts, the limits tooltip, the navigator's text and range end,
 * and the chart caption. Each function stands alone and returns a new string.
 */
#include "window/form/record_texts.h"

#include <algorithm>
#include <charconv>

#include "decoder/record_display.h"
#include "decoder/reception_time.h"
#include "decoder/record_store.h"

namespace quorvex {

RecordTexts FormatRecordTexts(const TelemetryRecord& record, std::string_view decimalSeparator) {
  RecordTexts texts;
  texts.values = RecordValueTexts(record, decimalSeparator);
  texts.tag = record.tagText;
  texts.address = record.addressText;
  texts.rxTime = FormatReceptionTime(record.rxTime);
  return texts;
}

std::string LimitsText(const ParameterLimits& limits, std::string_view unit,
                       std::string_view decimalSeparator) {
  // The order of this table is the tooltip's order: the low side's nearer threshold, then the high
  // side's.
  const struct {
    const char* words;
    const std::optional<double>& threshold;
  } sides[] = {{"yellow below ", limits.yellowLow},
               {"red below ", limits.redLow},
               {"yellow above ", limits.yellowHigh},
               {"red above ", limits.redHigh}};
  std::string text;
  for (const auto& side : sides) {
    if (!side.threshold) continue;
    // The shortest text that reads back as the threshold.
    char digits[32];
    // to_chars with no format gives the shortest text that reads back exactly, such as 6.6 rather
    // than 6.5999999999999996, and always uses '.'.
    const auto end = std::to_chars(digits, digits + sizeof digits, *side.threshold).ptr;
    std::string number(digits, end);
    // Only the one '.' that to_chars writes is replaced, so a separator of any length fits.
    if (const std::size_t point = number.find('.'); point != std::string::npos)
      number.replace(point, 1, decimalSeparator);
    if (!text.empty()) text += ", ";
    text += side.words + number;
    if (!unit.empty()) text += " " + std::string(unit);
  }
  return text;
}

std::string NavigatorText(int position, std::int32_t recordCount) {
  std::string text = "#";
  text += std::to_string(position);
  text += " / ";
  text += std::to_string(recordCount);
  return text;
}

int NavigatorMaximum(std::int32_t recordCount) {
  // A count of 0 gives 1, and counts above kRecordCapacity are cut down to it.
  return std::clamp<std::int32_t>(recordCount, 1, kRecordCapacity);
}

std::string ChartFrameCaption(std::string_view caption, std::string_view unit) {
  std::string text(caption);
  if (!unit.empty()) {
    text += " (";
    text += unit;
    text += ")";
  }
  return text;
}

}  // namespace quorvex
