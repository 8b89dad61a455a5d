#include "window/form/record_texts.h"

#include <algorithm>

#include "decoder/record_display.h"
#include "decoder/record_store.h"

namespace quorvex {

RecordTexts FormatRecordTexts(const TelemetryRecord& record, std::string_view decimalSeparator) {
  RecordTexts texts;
  texts.values = RecordValueTexts(record, decimalSeparator);
  texts.tag = record.tagText;
  texts.address = record.addressText;
  texts.rxTime = record.rxTime;
  return texts;
}

std::string NavigatorText(int position, std::int32_t recordCount) {
  std::string text = "#";
  text += std::to_string(position);
  text += " / ";
  text += std::to_string(recordCount);
  return text;
}

int NavigatorMaximum(std::int32_t recordCount) {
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
