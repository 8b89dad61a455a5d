/*
 * Turns a record's values into the texts the panel shows, with one decimal or the general form for
 * each parameter, using the caller's decimal separator.
 */
#include "decoder/record_display.h"

#include "decoder/number_format.h"

namespace quorvex {

std::string DisplayValueText(int index, double value, std::string_view decimalSeparator) {
  return ParameterCatalogue::displayFormat(index) == DisplayFormat::OneDecimal
             ? FormatFixed1(value, decimalSeparator)
             : FormatGeneral(value, decimalSeparator);
}

std::array<std::string, kParameterCount> RecordValueTexts(const TelemetryRecord& record,
                                                          std::string_view decimalSeparator) {
  std::array<std::string, kParameterCount> texts;
  // Texts are in parameter index order, not in kPanelGrid order.
  for (int i = 0; i < kParameterCount; ++i)
    texts[i] = DisplayValueText(i, record.values[i], decimalSeparator);
  return texts;
}

}  // namespace quorvex
