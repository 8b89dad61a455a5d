#pragma once

#include <string>
#include <string_view>

#include "decoder/frame_interpreter.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

// Where a writer's bytes go: a file, standard output or a string.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  virtual void write(std::string_view bytes) = 0;

  // Room for up to `size` bytes at the output's end, so that a writer builds
  // its text in place: fill it, then endWrite() with the end of what was
  // filled (the returned pointer itself when nothing is kept). Nothing else
  // may be written in between.
  virtual char* beginWrite(std::size_t size) {
    scratch_.resize(size);
    return scratch_.data();
  }
  virtual void endWrite(const char* end) {
    write({scratch_.data(), static_cast<std::size_t>(end - scratch_.data())});
  }

 private:
  std::string scratch_;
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
  // Writes a telemetry frame received at `rxTime` as write() would write
  // the record decoded from it, straight from the frame's bytes; false, with
  // nothing written, where this writer cannot.
  virtual bool writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) {
    (void)frame;
    (void)rxTime;
    return false;
  }
  // Told of a frame that writeFrame will be handed soon, so that the writer
  // can ask the processor for what writing it will need.
  virtual void prepareFrame(TelemetryBytes frame) { (void)frame; }
  virtual void finish() {}
};

}  // namespace quorvex
