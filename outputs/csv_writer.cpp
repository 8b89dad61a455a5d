#include "outputs/csv_writer.h"

#include <cstring>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/number_format.h"
#include "decoder/parameter_catalogue.h"
#include "outputs/value_texts.h"

namespace quorvex {

CsvWriter::CsvWriter(ByteOutput& out, CsvOptions options)
    : out_(out), options_(std::move(options)) {
  line_.reserve(1024);
}

std::string CsvWriter::headerLine(std::span<const std::string> captions) {
  std::string line;
  for (const std::string& caption : captions) line.append(caption).push_back(';');
  line.append("\r\n");
  return line;
}

std::string CsvWriter::headerLine(bool withTime, bool withLimits) {
  std::vector<std::string> captions;
  if (withTime) captions = {"RX Time", "Address", "Tag"};
  for (const ParameterInfo& row : ParameterCatalogue::rows()) captions.emplace_back(row.caption);
  if (withLimits)
    for (const ParameterInfo& row : ParameterCatalogue::rows())
      captions.emplace_back(std::string(row.caption) + " limit");
  return headerLine(captions);
}

void CsvWriter::start() {
  out_.write(headerLine(options_.withTime, options_.limits != nullptr));
}

// Captions and numbers never hold a separator, but the texts of the optional
// time columns come from frame bytes and may: those are quoted when needed.
void CsvWriter::appendText(std::string_view text) {
  if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
    line_.append(text);
  } else {
    line_.push_back('"');
    for (char c : text) {
      if (c == '"') line_.push_back('"');
      line_.push_back(c);
    }
    line_.push_back('"');
  }
  line_.push_back(';');
}

namespace {

// Writes one text column at `out` as appendText does; room for twice the
// text and three bytes.
char* WriteTextColumn(char* out, std::string_view text) {
  if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  } else {
    *out++ = '"';
    for (char c : text) {
      if (c == '"') *out++ = '"';
      *out++ = c;
    }
    *out++ = '"';
  }
  *out++ = ';';
  return out;
}

}  // namespace

// Room in the output for one row and its time columns, which are written;
// `begin` is where the row starts.
char* CsvWriter::beginRow(std::string_view rxTime, std::string_view address, std::string_view tag,
                          char*& begin) {
  std::size_t room = kParameterCount * (kValueTextRoom + 1) + 2;
  if (options_.withTime) room += 2 * (rxTime.size() + address.size() + tag.size()) + 9;
  if (options_.limits != nullptr) room += kParameterCount * 8;
  begin = out_.beginWrite(room);
  char* p = begin;
  if (options_.withTime) {
    p = WriteTextColumn(p, rxTime);
    p = WriteTextColumn(p, address);
    p = WriteTextColumn(p, tag);
  }
  return p;
}

// The row is written in place into the output. Values that came from a frame
// take their texts from their raw readings; a record whose values did not
// (one filled by hand) is formatted the general way below.
bool CsvWriter::writeInPlace(const TelemetryRecord& record) {
  if (options_.decimalSeparator.size() != 1) return false;
  char* begin = nullptr;
  char* p = beginRow(timeText(record.rxTime), record.addressText, record.tagText, begin);
  p = WriteCsvValues(p, record.values, options_.decimalSeparator[0]);
  if (p == nullptr) {
    out_.endWrite(begin);
    return false;
  }
  if (options_.limits != nullptr) {
    for (int index = 0; index < kParameterCount; ++index) {
      const std::string_view name =
          LimitStateName(options_.limits->classify(index, record.values[index]));
      std::memcpy(p, name.data(), name.size());
      p += name.size();
      *p++ = ';';
    }
  }
  *p++ = '\r';
  *p++ = '\n';
  out_.endWrite(p);
  return true;
}

// Limit states are classified from the decoded values, so rows with limit
// columns go through the record.
bool CsvWriter::writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) {
  if (options_.decimalSeparator.size() != 1 || options_.limits != nullptr) return false;
  char address[kAddressTextSize];
  std::string_view addressText;
  if (options_.withTime) {
    WriteAddressText(frame, address);
    addressText = {address, sizeof address};
  }
  char* begin = nullptr;
  char* p = beginRow(timeText(rxTime), addressText, TagText(frame), begin);
  p = WriteCsvValues(p, frame, options_.decimalSeparator[0]);
  *p++ = '\r';
  *p++ = '\n';
  out_.endWrite(p);
  return true;
}

void CsvWriter::prepareFrame(TelemetryBytes frame) {
  if (options_.decimalSeparator.size() == 1 && options_.limits == nullptr)
    PrefetchCsvValueTexts(frame);
}

void CsvWriter::write(const TelemetryRecord& record) {
  if (writeInPlace(record)) return;
  line_.clear();
  if (options_.withTime) {
    appendText(timeTexts_.of(record.rxTime));
    appendText(record.addressText);
    appendText(record.tagText);
  }
  // Most values take the fast path straight into a fixed buffer.
  char values[kParameterCount * 25 + 2];
  char* end = values;
  if (options_.decimalSeparator.size() == 1) {
    for (double value : record.values) {
      end = TryWriteFixed2(end, value, options_.decimalSeparator[0]);
      if (end == nullptr) break;
      *end++ = ';';
    }
  } else {
    end = nullptr;
  }
  if (end != nullptr) {
    line_.append(values, end);
  } else {
    for (double value : record.values) {
      AppendFixed2(line_, value, options_.decimalSeparator);
      line_.push_back(';');
    }
  }
  if (options_.limits != nullptr) {
    for (int index = 0; index < kParameterCount; ++index) {
      line_.append(LimitStateName(options_.limits->classify(index, record.values[index])));
      line_.push_back(';');
    }
  }
  line_.append("\r\n");
  out_.write(line_);
}

}  // namespace quorvex
