#include "decoder/frame_interpreter.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "decoder/reception_time.h"

namespace quorvex {
namespace {

// An AX.25 address octet holds its character shifted left by one bit; the
// character is the octet halved, rounded half to even, so that an odd octet
// (a set extension bit) still gives a character.
char AddressCharacter(std::uint8_t octet) {
  int half = octet >> 1;
  if ((octet & 1) != 0 && (half & 1) != 0) ++half;
  return static_cast<char>(half);
}

void InterpretTimestamp(ReaderState& state) {
  // The text runs from position 2 to frameLength - 1; the frame's last byte
  // is not part of it, and nothing beyond position 512 is kept.
  const int last = std::min<int>(state.frameLength - 1, kFrameBufferSize);
  std::string_view text;
  if (last >= 2)
    text = std::string_view(reinterpret_cast<const char*>(state.FrameBuffer.data()) + 1,
                            static_cast<std::size_t>(last - 1));
  const std::optional<std::string_view> time = UtcTimeText(text);
  if (!time) {
    // gr-satellites and SatNOGS logs carry the time as a binary count instead.
    std::optional<std::string> binary;
    if (state.frameLength == 9) binary = BinaryTimestampText({state.FrameBuffer.data(), 9});
    state.rxTimeText = binary ? std::move(*binary) : std::string();
    return;
  }
  state.rxTimeText.resize(time->size());  // times mostly keep their length: nothing to fill
  CopyFrameBytes(state.rxTimeText.data(), time->data(), time->size());
}

}  // namespace

bool IsTelemetryFrame(const ReaderState& state) {
  if (state.frameSize < 8) return false;
  return std::equal(std::begin(kTelemetryPrefix), std::end(kTelemetryPrefix),
                    state.FrameBuffer.begin()) &&
         (state.FrameBuffer[7] & 0xF0) == kTelemetrySsidHighNibble;
}

FrameKind InterpretFrame(ReaderState& state, RecordSink& sink) {
  if (state.frameSize >= 1 && state.FrameBuffer[0] == kTimestampCommand) {
    InterpretTimestamp(state);
    return FrameKind::Timestamp;
  }
  if (!IsTelemetryFrame(state)) return FrameKind::Other;
  // A shorter frame would leave fields to bytes that older frames left in the
  // buffer: values that no frame carried.
  if (state.frameSize < kTelemetryFrameMinLength) return FrameKind::ShortTelemetry;
  if (sink.takeTelemetryFrame(state)) return FrameKind::Telemetry;

  TelemetryRecord* record = sink.AppendRecord();
  if (record == nullptr) return FrameKind::TelemetryNotStored;
  record->rxTime = state.rxTimeText;
  DecodeTelemetryFields(state, *record);
  sink.recordComplete(*record);
  return FrameKind::Telemetry;
}

namespace {

template <std::size_t... I>
void DecodeValues(TelemetryBytes frame, std::array<double, kParameterCount>& values,
                  std::index_sequence<I...>) {
  // Every row is a constant, so every field compiles to its own straight-line
  // reading.
  ((values[I] = ScaledValue<kParameterRows[I].scale>(RawReading<I>(frame))), ...);
}

}  // namespace

void WriteAddressText(TelemetryBytes frame, char* out) {
  for (int i = 0; i < 5; ++i) out[i] = AddressCharacter(frame[8 + i]);
  std::copy_n(" -> ", 4, out + 5);
  for (int i = 0; i < 6; ++i) out[9 + i] = AddressCharacter(frame[1 + i]);
}

// The layout of a telemetry frame and the place, kind and scale of every
// value are in the catalogue (parameter_catalogue.h).
void DecodeTelemetryFrame(TelemetryBytes frame, TelemetryRecord& record) {
  char address[kAddressTextSize];
  WriteAddressText(frame, address);
  record.addressText.assign(address, sizeof address);
  DecodeValues(frame, record.values, std::make_index_sequence<kParameterCount>{});
  record.tagText.assign(TagText(frame));
}

void DecodeTelemetryFields(const ReaderState& state, TelemetryRecord& record) {
  DecodeTelemetryFrame(TelemetryBytesOf(state), record);
}

}  // namespace quorvex
