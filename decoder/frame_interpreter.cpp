#include "decoder/frame_interpreter.h"

#include <algorithm>
#include <array>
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

// The time text is read from the frame's first 512 bytes, which hold all of it.
static_assert(kLastTimeTextPosition <= static_cast<std::size_t>(kFrameBufferSize));

void InterpretTimestamp(ReaderState& state) {
  ReadTimestampFrame(state.frameHead(), state.frameSize, state.rxTime);
}

}  // namespace

bool IsTelemetryFrame(const ReaderState& state) {
  return state.frameSize >= kTelemetryAddressSize && HasTelemetryAddress(state.frame());
}

FrameKind InterpretFrame(ReaderState& state, RecordSink& sink) {
  const FrameKind kind = ClassifyFrame(state.frame(), state.frameSize);
  if (kind == FrameKind::Timestamp) {
    InterpretTimestamp(state);
    return kind;
  }
  if (kind != FrameKind::Telemetry) return kind;
  if (sink.takeTelemetryFrame(state)) return FrameKind::Telemetry;

  TelemetryRecord* record = sink.AppendRecord();
  if (record == nullptr) return FrameKind::TelemetryNotStored;
  record->rxTime = state.rxTime;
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

template <std::size_t I>
double ValueOfRow(TelemetryBytes frame) {
  return ScaledValue<kParameterRows[I].scale>(RawReading<I>(frame));
}

using ValueReader = double (*)(TelemetryBytes);

template <std::size_t... I>
constexpr std::array<ValueReader, kParameterCount> ValueReaders(std::index_sequence<I...>) {
  return {&ValueOfRow<I>...};
}

// One straight-line reading per row, chosen by the parameter's index.
constexpr std::array<ValueReader, kParameterCount> kValueReaders =
    ValueReaders(std::make_index_sequence<kParameterCount>{});

}  // namespace

double TelemetryValue(int parameter, TelemetryBytes frame) {
  return kValueReaders[static_cast<std::size_t>(parameter)](frame);
}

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
