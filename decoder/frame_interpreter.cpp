#include "decoder/frame_interpreter.h"

#include <algorithm>
#include <string_view>

#include "decoder/field_readers.h"
#include "decoder/reception_time.h"

namespace quorvex {
namespace {

constexpr std::uint8_t kTimestampCommand = 0x09;

// KISS data command, then the destination QQ5XYZ with every character shifted
// left by one bit, as AX.25 writes addresses.
constexpr std::uint8_t kTelemetryPrefix[] = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
constexpr std::uint8_t kTelemetrySsidHighNibble = 0xE0;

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
  if (text.find("UTC") == std::string_view::npos) {
    // gr-satellites and SatNOGS logs carry the time as a binary count instead.
    std::optional<std::string> binary;
    if (state.frameLength == 9) binary = BinaryTimestampText({state.FrameBuffer.data(), 9});
    state.rxTimeText = binary ? std::move(*binary) : std::string();
    return;
  }
  state.rxTimeText.assign(text.substr(0, text.find(';')));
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

  TelemetryRecord* record = sink.AppendRecord();
  if (record == nullptr) return FrameKind::TelemetryNotStored;
  record->rxTime = state.rxTimeText;
  DecodeTelemetryFields(state, *record);
  sink.RecordComplete(*record);
  return FrameKind::Telemetry;
}

// Telemetry frame, by FrameBuffer position (1 = KISS command byte):
//
//   pos  1      KISS command 00
//   pos  2-7    destination call sign QQ5XYZ, shifted      -> addressText
//   pos  8      destination SSID octet, upper nibble E
//   pos  9-13   first five source call sign characters     -> addressText
//   pos 14-17   sixth source character, source SSID, control, PID
//   pos 18-41   start of the information field (unused)
//   pos 42-43   u16  [0]  packet counter
//   pos 54-55   u16  [1]  command counter
//   pos 56      u8   [2]  status
//   pos 57-61   u8   [3-7]   boost 1-3, battery, THRVU voltage, 0.1 V
//   pos 62-66   u8   [8-12]  input 1-3, sun, battery current, 100 mA
//   pos 67-68   u8   [13-14] TX, RX current, 10 mA
//   pos 69-75   s8   [15-21] panel, battery and OBC temperatures, C
//   pos 76-77   u16  [22] antenna temperature, raw (997 = 100 C)
//   pos 78-80   s8   [23-25] LO, PA, ARM CPU temperatures, C
//   pos 81-86   s16  [26-28] magnetometer X, Y, Z, 10 nT
//   pos 87-88   u8   [29-30] ADCS states
//   pos 89-96   s16  [31-34] RX Doppler Hz, RX RSSI dBm, RF power refl/forw mW
//   pos 97-98   u16  [35] antenna status
//   pos 99      s8   [36] INMS temperature, C
//   pos 100-103 four tag characters                        -> tagText
//   pos 104     u8   [37] ADCS software id
//   pos 105-106 s16  [38] Y axis wheel, rpm
//   pos 107     u8   [39] reboot counter
//   pos 108     u8   [40] GPS status
//
// Multi-byte fields are little-endian.
void DecodeTelemetryFields(const ReaderState& state, TelemetryRecord& record) {
  const std::uint8_t* frame = state.FrameBuffer.data();
  auto b = [&state](int position) -> int { return state.b(position); };
  auto u16 = [&state](int position) { return ReadUInt16LE(state, position); };
  auto s16 = [&state](int position) { return ReadInt16LE(state, position); };
  auto s8 = [&state](int position) { return ReadSignedByte(state, position); };

  char address[15];
  for (int i = 0; i < 5; ++i) address[i] = AddressCharacter(frame[8 + i]);
  std::copy_n(" -> ", 4, address + 5);
  for (int i = 0; i < 6; ++i) address[9 + i] = AddressCharacter(frame[1 + i]);
  record.addressText.assign(address, sizeof address);

  auto& v = record.values;
  v[0] = u16(42);
  v[1] = u16(54);
  v[2] = b(56);
  for (int i = 0; i < 5; ++i) v[3 + i] = b(57 + i) / 10.0;
  for (int i = 0; i < 5; ++i) v[8 + i] = b(62 + i) / 10.0 * 1000.0;
  v[13] = b(67) * 10;
  v[14] = b(68) * 10;
  for (int i = 0; i < 7; ++i) v[15 + i] = s8(69 + i);
  v[22] = 100.0 - static_cast<double>(u16(76) - 997) / 10.7933;
  for (int i = 0; i < 3; ++i) v[23 + i] = s8(78 + i);
  for (int i = 0; i < 3; ++i) v[26 + i] = s16(81 + 2 * i) * 10;
  v[29] = b(87);
  v[30] = b(88);
  for (int i = 0; i < 4; ++i) v[31 + i] = s16(89 + 2 * i);
  v[35] = u16(97);
  v[36] = s8(99);
  v[37] = b(104);
  v[38] = s16(105);
  v[39] = b(107);
  v[40] = b(108);

  record.tagText.assign(reinterpret_cast<const char*>(frame) + 99, 4);
}

}  // namespace quorvex
