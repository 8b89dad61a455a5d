#pragma once

#include <string>
#include <string_view>

#include "decoder/telemetry_record.h"

namespace quorvex {

// Where a writer's bytes go: a file, standard output or a string.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  virtual void write(std::string_view bytes) = 0;
};

class StringOutput : public ByteOutput {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Writes records in one file format: start, one call per record, finish.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void start() {}
  virtual void write(const TelemetryRecord& record) = 0;
  virtual void finish() {}
};

}  // namespace quorvex
