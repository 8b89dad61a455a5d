#pragma once

#include <span>
#include <string>

#include "analysis/limits.h"
#include "outputs/record_writer.h"

namespace quorvex {

struct CsvOptions {
  std::string decimalSeparator = ".";
  // Three leading columns: reception time, address text and tag text.
  bool withTime = false;
  // When set, 41 trailing columns "<caption> limit" behind the values, each
  // "ok", "yellow" or "red"; the value columns keep their places.
  const LimitTable* limits = nullptr;
};

// The semicolon-separated table of all records: a header of the 41 captions,
// then one line of 41 values in the "0.00" form per record. Every field is
// followed by ";" and every line by CR LF.
class CsvWriter : public RecordWriter {
 public:
  CsvWriter(ByteOutput& out, CsvOptions options = {});

  void start() override;
  void write(const TelemetryRecord& record) override;
  bool writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) override;
  void prepareFrame(TelemetryBytes frame) override;

  // The header line: every caption followed by ";", then CR LF. Without
  // captions given, the catalogue's (behind the time columns' own, and
  // followed by the limit columns' own).
  static std::string headerLine(bool withTime = false, bool withLimits = false);
  static std::string headerLine(std::span<const std::string> captions);

 private:
  bool writeInPlace(const TelemetryRecord& record);
  char* beginRow(std::string_view rxTime, std::string_view address, std::string_view tag,
                 char*& begin);
  void appendText(std::string_view text);
  // The time's text where the rows show it; nothing is formatted for rows
  // without their time.
  std::string_view timeText(const ReceptionTime& time) {
    return options_.withTime ? timeTexts_.of(time) : std::string_view();
  }

  ByteOutput& out_;
  CsvOptions options_;
  std::string line_;
  ReceptionTimeTexts timeTexts_;
};

}  // namespace quorvex
