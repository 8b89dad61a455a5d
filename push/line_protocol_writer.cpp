/*
 * Formats records and raw frames as InfluxDB line-protocol lines, one whole line per ByteOutput
 * write. setStation prebuilds the measurement and station tag prefix; each write asks timeOf for a
 * timestamp, which may skip the record, then writeLine splices the JSON value texts after the
 * field names in a reused buffer.
 */
#include "push/line_protocol_writer.h"

#include <cmath>
#include <cstring>

#include "base/decimal_digits.h"
#include "decoder/frame_interpreter.h"
#include "decoder/number_format.h"
#include "decoder/reception_time.h"
#include "outputs/value_texts.h"
#include "push/field_names.h"

namespace quorvex::push {

void AppendTagValue(std::string& out, std::string_view text, bool latin1) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ',' || c == '=' || c == ' ') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F || c == '\\') {
      out.push_back('?');
    } else if (byte >= 0x80 && latin1) {
      // 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    } else {
      out.push_back(c);
    }
  }
}

LineProtocolWriter::LineProtocolWriter(ByteOutput& out, std::string station,
                                       UntimedRecords untimed)
    : out_(out), untimed_(untimed) {
  setStation(station);
}

void LineProtocolWriter::setStation(std::string_view station) {
  // tagsStart_ is empty only before the first call, so the constructor builds it even for an empty
  // name.
  if (!tagsStart_.empty() && station == station_) return;  // the usual case: the same again
  station_.assign(station);
  tagsStart_.assign("quorvex,station=");
  AppendTagValue(tagsStart_, station, false);
}

std::optional<std::int64_t> LineProtocolWriter::timeOf(const ReceptionTime& rxTime) {
  if (rxTime.ms) return rxTime.ms;
  if (untimed_ == UntimedRecords::ReceiptTime) return UtcClockMilliseconds();
  ++recordsSkipped_;
  return std::nullopt;
}

// `values` holds the 41 JSON value texts separated by ",", as
// WriteJsonValues writes them.
void LineProtocolWriter::writeLine(std::string_view address, const char* values,
                                   const char* valuesEnd, std::int64_t milliseconds) {
  const std::array<std::string, kParameterCount>& fields = ParameterFieldNames();
  // scratch_ is kept between lines, so its capacity carries over instead of being allocated per
  // line.
  scratch_.assign(tagsStart_);
  if (!address.empty()) {
    scratch_.append(",address=");
    AppendTagValue(scratch_, address, true);
  }
  const char* p = values;
  for (int i = 0; i < kParameterCount; ++i) {
    // Each value but the last ends at the next ','; the last runs to valuesEnd, so a value text
    // must hold no ','.
    const char* end = i + 1 < kParameterCount
                          ? static_cast<const char*>(std::memchr(p, ',', valuesEnd - p))
                          : valuesEnd;
    scratch_.push_back(i == 0 ? ' ' : ',');
    scratch_.append(fields[static_cast<std::size_t>(i)]);
    scratch_.push_back('=');
    scratch_.append(p, end);
    p = end + 1;
  }
  scratch_.push_back(' ');
  char digits[24];
  // WriteInteger's result is taken as the digit count; 24 bytes hold any int64 in decimal.
  scratch_.append(digits, WriteInteger(digits, milliseconds));
  scratch_.push_back('\n');
  out_.write(scratch_);
  ++linesWritten_;
}

void LineProtocolWriter::write(const TelemetryRecord& record) {
  const std::optional<std::int64_t> milliseconds = timeOf(record.rxTime);
  if (!milliseconds) return;
  char values[kParameterCount * (kValueTextRoom + 1)];
  const char* end = WriteJsonValues(values, record.values);
  if (end == nullptr) {
    // Values that came from no frame: the general texts, as the JSON
    // writer writes them.
    std::string general;
    // The layout writeLine expects: the texts joined by ',' in parameter order.
    for (std::size_t i = 0; i < record.values.size(); ++i) {
      if (i != 0) general.push_back(',');
      general.append(FormatShortest(record.values[i]));
    }
    writeLine(record.addressText, general.data(), general.data() + general.size(), *milliseconds);
    return;
  }
  writeLine(record.addressText, values, end, *milliseconds);
}

bool LineProtocolWriter::writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) {
  const std::optional<std::int64_t> milliseconds = timeOf(rxTime);
  // A skipped frame still reports true.
  if (!milliseconds) return true;
  char address[kAddressTextSize];
  WriteAddressText(frame, address);
  char values[kParameterCount * (kValueTextRoom + 1)];
  const char* end = WriteJsonValues(values, frame);
  writeLine({address, sizeof address}, values, end, *milliseconds);
  return true;
}

}  // namespace quorvex::push
