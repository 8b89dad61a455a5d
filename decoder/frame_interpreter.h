#pragma once

#include <cstdint>

#include "decoder/reader_state.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

inline constexpr std::uint8_t kTimestampCommand = 0x09;

// KISS data command, then the destination QQ5XYZ with every character shifted
// left by one bit, as AX.25 writes addresses.
inline constexpr std::uint8_t kTelemetryPrefix[] = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
inline constexpr std::uint8_t kTelemetrySsidHighNibble = 0xE0;

// A telemetry frame carries its last field at position 108.
inline constexpr int kTelemetryFrameMinLength = 108;  // bytes

enum class FrameKind {
  Timestamp,           // set the reception time
  Telemetry,           // became a record
  ShortTelemetry,      // telemetry frame too short to hold all fields; skipped
  TelemetryNotStored,  // telemetry frame for which the sink had no room
  Other,               // any other frame; ignored
};

// Receives the records that frame interpretation produces.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The record to fill for the next telemetry frame, or nullptr when there is
  // no room for it. Every field of the record is overwritten.
  virtual TelemetryRecord* AppendRecord() = 0;
  // Called once the record handed out last is complete.
  virtual void recordComplete(const TelemetryRecord& record) { (void)record; }
};

// Whether the last frame is addressed to the satellite's telemetry
// destination: KISS data frame, call sign QQ5XYZ, SSID octet 0xE_.
bool IsTelemetryFrame(const ReaderState& state);

// Looks at the frame that the reader has just stored: a timestamp frame sets
// rxTimeText, a telemetry frame becomes one record in `sink`.
FrameKind InterpretFrame(ReaderState& state, RecordSink& sink);

// Fills `record` from the telemetry frame in `state`.
void DecodeTelemetryFields(const ReaderState& state, TelemetryRecord& record);

}  // namespace quorvex
