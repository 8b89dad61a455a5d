#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/telemetry_record.h"
#include "outputs/record_writer.h"

namespace quorvex::push {

// Appends `text` (frame bytes taken as Latin-1 characters, or the station's
// UTF-8 name) as an InfluxDB line-protocol tag value: Latin-1 bytes as UTF-8,
// "," "=" and " " behind a backslash, and a backslash or control byte, which
// the line-protocol readers do not agree on, as "?".
void AppendTagValue(std::string& out, std::string_view text, bool latin1);

// What becomes of a record whose reception time is missing or not a time.
enum class UntimedRecords {
  Skip,         // not written, counted (history: a time cannot be made up)
  ReceiptTime,  // stamped with the computer's clock (live: it was just received)
};

// One line of InfluxDB line protocol per record:
//   quorvex,station=NAME,address=ADDRESS field=value,...(41) MILLISECONDS
// Fields are named by ParameterFieldNames(); values are the texts of
// `quorvex-cli json`. A record without an address has no address tag.
class LineProtocolWriter : public RecordWriter {
 public:
  LineProtocolWriter(ByteOutput& out, std::string station, UntimedRecords untimed);

  void write(const TelemetryRecord& record) override;
  bool writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) override;

  // The station tag of the lines written from now on (an archive's records
  // each take the station that heard them first).
  void setStation(std::string_view station);

  std::uint64_t linesWritten() const { return linesWritten_; }
  std::uint64_t recordsSkipped() const { return recordsSkipped_; }

  // The line-protocol time of `rxTime` under this writer's rule; nothing for
  // a record to skip (counted).
  std::optional<std::int64_t> timeOf(const ReceptionTime& rxTime);

 private:
  void writeLine(std::string_view address, const char* values, const char* valuesEnd,
                 std::int64_t milliseconds);

  ByteOutput& out_;
  std::string tagsStart_;  // "quorvex,station=NAME"
  std::string station_;
  UntimedRecords untimed_;
  std::uint64_t linesWritten_ = 0;
  std::uint64_t recordsSkipped_ = 0;
  std::string scratch_;
};

}  // namespace quorvex::push
