#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "decoder/frame_rules.h"
#include "decoder/reader_state.h"
#include "decoder/telemetry_record.h"

namespace quorvex {

// Receives the records that frame interpretation produces.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The record to fill for the next telemetry frame, or nullptr when there is
  // no room for it. Every field of the record is overwritten.
  virtual TelemetryRecord* AppendRecord() = 0;
  // Called once the record handed out last is complete.
  virtual void recordComplete(const TelemetryRecord& record) { (void)record; }
  // A sink that writes telemetry frames straight from their bytes takes the
  // frame in `state` here and returns true; the frame then counts as a
  // record without one being decoded, and AppendRecord is not called.
  virtual bool takeTelemetryFrame(const ReaderState& state) {
    (void)state;
    return false;
  }
};

// A sink that takes a large log decoded in two halves at once
// (LogReader::decodeFile with two threads): the records of the second half
// go to a sink of its own on another thread, and are joined behind the
// first half's once both are done.
class SplitRecordSink : public RecordSink {
 public:
  // The sink for the second half of the log about to be decoded, `bytes`
  // long (a sink may make room for its records); asked on the caller's
  // thread, then used on another one while this sink takes the first half.
  virtual RecordSink& secondHalf(std::uint64_t bytes) = 0;
  // Both halves are done: the second half's records follow the first's.
  virtual void joinHalves() = 0;
};

// Whether the last frame is addressed to the satellite's telemetry
// destination: KISS data frame, call sign QQ5XYZ, SSID octet 0xE_.
bool IsTelemetryFrame(const ReaderState& state);

// Looks at the frame that the reader has just stored: a timestamp frame sets
// rxTime, a telemetry frame becomes one record in `sink`.
FrameKind InterpretFrame(ReaderState& state, RecordSink& sink);

// Fills `record` from the telemetry frame in `state`.
void DecodeTelemetryFields(const ReaderState& state, TelemetryRecord& record);

// The first 108 bytes of a telemetry frame: all that its record is decoded
// from.
using TelemetryBytes = std::span<const std::uint8_t, kTelemetryFrameMinLength>;
inline TelemetryBytes TelemetryBytesOf(const ReaderState& state) {
  return TelemetryBytes(state.frame(), kTelemetryFrameMinLength);
}

// Fills the address, tag and values of `record` from a telemetry frame; its
// reception time is left as it is.
void DecodeTelemetryFrame(TelemetryBytes frame, TelemetryRecord& record);

// The text of a telemetry frame's addresses, "SRC12 -> QQ5XYZ" (source call
// sign's first five characters, destination call sign), and of its tag.
inline constexpr std::size_t kAddressTextSize = 15;
inline constexpr std::size_t kTagTextSize = 4;
void WriteAddressText(TelemetryBytes frame, char* out);
inline std::string_view TagText(TelemetryBytes frame) {
  return {reinterpret_cast<const char*>(frame.data()) + 99, kTagTextSize};
}

// The value of catalogue parameter `parameter` (0 to 40) in a telemetry
// frame, the very double that DecodeTelemetryFrame gives it: for a reader
// that wants a few values of a frame and not the whole record.
double TelemetryValue(int parameter, TelemetryBytes frame);

// The raw reading of catalogue row I in a telemetry frame, as the row's
// position and kind say; ScaledValue of it is the record's value.
template <std::size_t I>
int RawReading(TelemetryBytes frame) {
  constexpr ParameterInfo row = kParameterRows[I];
  constexpr int width = row.kind == FieldKind::UInt16 || row.kind == FieldKind::Int16 ? 2 : 1;
  static_assert(row.position >= 1 && row.position + width - 1 <= kTelemetryFrameMinLength);
  const std::uint8_t* field = frame.data() + (row.position - 1);
  if constexpr (row.kind == FieldKind::Byte)
    return field[0];
  else if constexpr (row.kind == FieldKind::SignedByte)
    return static_cast<std::int8_t>(field[0]);
  else if constexpr (row.kind == FieldKind::UInt16)
    return field[0] | (field[1] << 8);
  else
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(field[0] | (field[1] << 8)));
}

}  // namespace quorvex
