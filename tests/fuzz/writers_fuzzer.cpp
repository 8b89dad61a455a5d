// Turns arbitrary bytes into timestamp and telemetry frames, decodes them,
// writes the records as CSV (plain, and with the time columns and a decimal
// comma) and as JSON Lines, and reads both back with strict readers (the
// JSON library's, a CSV reader written here): every JSON line must parse and
// give back the record's texts and numbers; every CSV row must hold its 41
// (or 44) fields, whatever bytes the frames carried into the texts.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/log_reader.h"
#include "decoder/reader_state.h"
#include "decoder/telemetry_record.h"
#include "outputs/csv_writer.h"
#include "outputs/export_sink.h"
#include "outputs/json_lines_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quorvex::TelemetryRecord;

#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "writers_fuzzer: check failed at line %d: %s\n", __LINE__, #condition); \
      __builtin_trap();                                                                            \
    }                                                                                              \
  } while (false)

constexpr std::size_t kParameters = 41;

// The frames the input describes, in KISS framing. Each frame starts with a
// control byte: its low two bits 0 make a timestamp frame of up to 63 text
// bytes (with " UTC" added when the top bit is set); anything else makes a
// telemetry frame of 108 to 123 bytes whose bytes after the address come from
// the input.
Bytes FramesFromInput(std::span<const std::uint8_t> input) {
  Bytes stream{0xC0};
  std::size_t position = 0;
  auto next = [&](std::uint8_t otherwise) {
    return position < input.size() ? input[position++] : otherwise;
  };
  while (position < input.size()) {
    const std::uint8_t control = input[position++];
    Bytes frame;
    if ((control & 3) == 0) {
      frame.push_back(0x09);
      const std::size_t length = (control >> 2) & 0x1F;
      for (std::size_t i = 0; i < length && position < input.size(); ++i) frame.push_back(next(0));
      if ((control & 0x80) != 0) frame.insert(frame.end(), {' ', 'U', 'T', 'C'});
      frame.push_back(0x0D);
    } else {
      frame = {0x00, 0xA2, 0xA2, 0x6A,
               0xB0, 0xB2, 0xB4, static_cast<std::uint8_t>(0xE0 | (control & 0x0F))};
      const std::size_t length = 108 + (control >> 4);
      while (frame.size() < length) frame.push_back(next(control));
    }
    for (std::uint8_t byte : frame) {
      if (byte == 0xC0) {
        stream.insert(stream.end(), {0xDB, 0xDC});
      } else if (byte == 0xDB) {
        stream.insert(stream.end(), {0xDB, 0xDD});
      } else {
        stream.push_back(byte);
      }
    }
    stream.push_back(0xC0);
  }
  return stream;
}

class CollectingSink : public quorvex::RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::vector<TelemetryRecord> records;
};

// ---- CSV ----------------------------------------------------------------

// The fields of one row: each ends at a ";" outside quotes; a quoted field
// doubles its quotes and may hold ";", CR and LF. The row ends at CR LF right
// after its last ";". Returns false for anything else.
bool ReadCsvRow(std::string_view& text, std::vector<std::string>& fields) {
  fields.clear();
  while (true) {
    if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
      return !fields.empty();
    }
    std::string field;
    if (text.starts_with('"')) {
      text.remove_prefix(1);
      while (true) {
        const std::size_t quote = text.find('"');
        if (quote == std::string_view::npos) return false;
        field.append(text.substr(0, quote));
        text.remove_prefix(quote + 1);
        if (!text.starts_with('"')) break;
        field.push_back('"');
        text.remove_prefix(1);
      }
      if (!text.starts_with(';')) return false;
    } else {
      const std::size_t end = text.find_first_of(";\"\r\n");
      if (end == std::string_view::npos || text[end] != ';') return false;
      field.assign(text.substr(0, end));
      text.remove_prefix(end);
    }
    text.remove_prefix(1);  // the ";"
    fields.push_back(std::move(field));
  }
}

// "0.00" form: an optional minus, digits, the separator, two digits.
bool IsFixed2(std::string_view field, char separator) {
  if (field.starts_with('-')) field.remove_prefix(1);
  const std::size_t point = field.find(separator);
  if (point == 0 || point == std::string_view::npos || field.size() != point + 3) return false;
  for (std::size_t i = 0; i < field.size(); ++i)
    if (i != point && (field[i] < '0' || field[i] > '9')) return false;
  return true;
}

void CheckCsv(const std::vector<TelemetryRecord>& records, bool withTime, char separator) {
  quorvex::StringOutput out;
  quorvex::CsvWriter writer(out, {std::string(1, separator), withTime});
  writer.start();
  for (const TelemetryRecord& record : records) writer.write(record);
  writer.finish();

  const std::size_t columns = kParameters + (withTime ? 3 : 0);
  std::string_view text = out.text;
  std::vector<std::string> fields;
  FUZZ_CHECK(ReadCsvRow(text, fields));
  FUZZ_CHECK(fields.size() == columns);
  for (const TelemetryRecord& record : records) {
    FUZZ_CHECK(ReadCsvRow(text, fields));
    FUZZ_CHECK(fields.size() == columns);
    std::size_t first = 0;
    if (withTime) {
      FUZZ_CHECK(fields[0] == quorvex::FormatReceptionTime(record.rxTime));
      FUZZ_CHECK(fields[1] == record.addressText);
      FUZZ_CHECK(fields[2] == record.tagText);
      first = 3;
    }
    for (std::size_t i = first; i < columns; ++i) FUZZ_CHECK(IsFixed2(fields[i], separator));
  }
  FUZZ_CHECK(text.empty());
}

// ---- JSON ---------------------------------------------------------------

// The bytes of a JSON string's UTF-8 whose characters all lie within
// U+0000..U+00FF, which is all the writer may produce from frame texts;
// false for any other character.
bool Latin1Of(const std::string& utf8, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto c2 = static_cast<unsigned char>(utf8[++i]);
      if ((c2 & 0xC0) != 0x80) return false;
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (c2 & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

// One line: {"record":N,"rxTime":"…","address":"…","tag":"…","values":[41]}, read
// by the JSON library (RFC 8259, strict), its members in this order.
void CheckJsonLine(std::string_view line, std::size_t number, const TelemetryRecord& record) {
  const nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(line.begin(), line.end(), nullptr, false);
  FUZZ_CHECK(!json.is_discarded() && json.is_object() && json.size() == 5);
  auto member = json.items().begin();
  FUZZ_CHECK(member.key() == "record" && member.value().is_number());
  FUZZ_CHECK(member.value().get<double>() == static_cast<double>(number));
  const std::string rxTime = quorvex::FormatReceptionTime(record.rxTime);
  const std::pair<const char*, const std::string*> texts[] = {
      {"rxTime", &rxTime}, {"address", &record.addressText}, {"tag", &record.tagText}};
  std::string text;
  for (const auto& [name, expected] : texts) {
    ++member;
    FUZZ_CHECK(member.key() == name && member.value().is_string());
    FUZZ_CHECK(Latin1Of(member.value().get<std::string>(), text));
    FUZZ_CHECK(text == *expected);
  }
  ++member;
  FUZZ_CHECK(member.key() == "values" && member.value().is_array());
  FUZZ_CHECK(member.value().size() == kParameters);
  for (std::size_t i = 0; i < kParameters; ++i) {
    FUZZ_CHECK(member.value()[i].is_number());
    FUZZ_CHECK(member.value()[i].get<double>() == record.values[i]);
  }
}

void CheckJson(const std::vector<TelemetryRecord>& records) {
  quorvex::StringOutput out;
  quorvex::JsonLinesWriter writer(out);
  writer.start();
  for (const TelemetryRecord& record : records) writer.write(record);
  writer.finish();

  std::string_view text = out.text;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::size_t end = text.find('\n');
    FUZZ_CHECK(end != std::string_view::npos);
    CheckJsonLine(text.substr(0, end), k + 1, records[k]);
    text.remove_prefix(end + 1);
  }
  FUZZ_CHECK(text.empty());
}

}  // namespace

// ---- frames written straight from their bytes --------------------------

// Every export written from the frames' bytes, on the decoding's own thread,
// is the export of the decoded records.
void CheckFramesAgainstRecords(quorvex::LogReader& reader, const Bytes& stream,
                               const std::vector<TelemetryRecord>& records) {
  for (int form = 0; form < 3; ++form) {
    auto makeWriter = [form](quorvex::ByteOutput& out) -> std::unique_ptr<quorvex::RecordWriter> {
      if (form == 2) return std::make_unique<quorvex::JsonLinesWriter>(out);
      return std::make_unique<quorvex::CsvWriter>(
          out, quorvex::CsvOptions{form == 0 ? "." : ",", form == 1});
    };
    quorvex::StringOutput byRecord;
    const std::unique_ptr<quorvex::RecordWriter> recordWriter = makeWriter(byRecord);
    for (const TelemetryRecord& record : records) recordWriter->write(record);

    quorvex::StringOutput byFrame;
    const std::unique_ptr<quorvex::RecordWriter> frameWriter = makeWriter(byFrame);
    quorvex::ExportSink sink(*frameWriter, 1);
    quorvex::ReaderState state;
    reader.decodeBytes(state, sink, stream);
    sink.finish();
    FUZZ_CHECK(byFrame.text == byRecord.text);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* const reader = new quorvex::LogReader;
  const Bytes stream = FramesFromInput({data, size});
  quorvex::ReaderState state;
  CollectingSink sink;
  reader->decodeBytes(state, sink, stream);

  CheckCsv(sink.records, false, '.');
  CheckCsv(sink.records, true, ',');
  CheckJson(sink.records);
  CheckFramesAgainstRecords(*reader, stream, sink.records);
  return 0;
}
