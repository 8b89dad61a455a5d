// Frames of a ground-station log and their KISS framing.

#include <algorithm>

#include "tools/loggen/loggen.h"

namespace quorvex::loggen {
namespace {

constexpr std::uint8_t kDataCommand = 0x00;       // KISS data frame on port 0
constexpr std::uint8_t kTimestampCommand = 0x09;  // the logging software's own frames
constexpr std::uint8_t kTimestampEnd = 0x0D;      // closes the text; not part of it
constexpr std::uint8_t kControlUi = 0x03;         // AX.25 unnumbered information frame
constexpr std::uint8_t kPidNoLayer3 = 0xF0;

constexpr std::string_view kTelemetryDestination = "QQ5XYZ";

// An AX.25 address: six characters, padded with spaces, each shifted left by
// one bit, then the SSID octet.
void PutAddress(std::uint8_t* out, std::string_view call, std::uint8_t ssidOctet) {
  for (std::size_t i = 0; i < 6; ++i)
    out[i] = static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1);
  out[6] = ssidOctet;
}

}  // namespace

void AppendKissEncoded(Bytes& out, std::span<const std::uint8_t> frame) {
  // Room for the worst case, every byte escaped; large logs are built here.
  const std::size_t start = out.size();
  out.resize(start + 2 * frame.size() + 2);
  std::uint8_t* p = out.data() + start;
  *p++ = kFend;
  for (const std::uint8_t byte : frame) {
    if (byte == kFend) {
      *p++ = kFesc;
      *p++ = kTfend;
    } else if (byte == kFesc) {
      *p++ = kFesc;
      *p++ = kTfesc;
    } else {
      *p++ = byte;
    }
  }
  *p++ = kFend;
  out.resize(static_cast<std::size_t>(p - out.data()));
}

Bytes TelemetryFrame(const TelemetryFields& fields) {
  // Fields by frame position (1 = KISS command byte), little-endian:
  //
  //   pos  1      KISS command 00
  //   pos  2-8    destination QQ5XYZ, SSID octet E_
  //   pos  9-15   source call sign, SSID octet
  //   pos 16-17   control 03 (UI), PID F0
  //   pos 18-41   information field head, not decoded
  //   pos 42-43   packet counter          pos 44-53 not decoded
  //   pos 54-55   command counter         pos 56    status
  //   pos 57-61   voltages                pos 62-66 currents
  //   pos 67-68   TX, RX current          pos 69-75 temperatures
  //   pos 76-77   antenna raw             pos 78-80 RF temperatures
  //   pos 81-86   magnetometer X, Y, Z    pos 87-88 ADCS states
  //   pos 89-96   Doppler, RSSI, reflected and forward power
  //   pos 97-98   antenna status          pos 99    INMS temperature
  //   pos 100-103 tag                     pos 104   ADCS software id
  //   pos 105-106 wheel rpm               pos 107   reboot counter
  //   pos 108     GPS status
  Bytes f(kTelemetryFrameLength);
  auto at = [&f](int position) { return f.data() + position - 1; };
  auto put8 = [&](int position, std::uint8_t v) { *at(position) = v; };
  auto put16 = [&](int position, std::uint16_t v) {
    put8(position, static_cast<std::uint8_t>(v & 0xFF));
    put8(position + 1, static_cast<std::uint8_t>(v >> 8));
  };
  auto signed8 = [](std::int8_t v) { return static_cast<std::uint8_t>(v); };
  auto signed16 = [](std::int16_t v) { return static_cast<std::uint16_t>(v); };

  put8(1, kDataCommand);
  PutAddress(at(2), kTelemetryDestination,
             static_cast<std::uint8_t>(0xE0 | (fields.destinationSsidLow & 0x0F)));
  // The source is the last address: extension bit set.
  PutAddress(at(9), fields.source,
             static_cast<std::uint8_t>(0x61 | (fields.sourceSsid & 0x0F) << 1));
  put8(16, kControlUi);
  put8(17, kPidNoLayer3);
  std::copy(fields.infoHead.begin(), fields.infoHead.end(), at(18));
  put16(42, fields.packetCounter);
  std::copy(fields.infoGap.begin(), fields.infoGap.end(), at(44));
  put16(54, fields.commandCounter);
  put8(56, fields.status);
  for (int i = 0; i < 5; ++i) put8(57 + i, fields.voltages[i]);
  for (int i = 0; i < 5; ++i) put8(62 + i, fields.currents[i]);
  put8(67, fields.txCurrent);
  put8(68, fields.rxCurrent);
  for (int i = 0; i < 7; ++i) put8(69 + i, signed8(fields.temperatures[i]));
  put16(76, fields.antennaRaw);
  for (int i = 0; i < 3; ++i) put8(78 + i, signed8(fields.rfTemperatures[i]));
  for (int i = 0; i < 3; ++i) put16(81 + 2 * i, signed16(fields.magnetometer[i]));
  put8(87, fields.adcsState1);
  put8(88, fields.adcsState2);
  put16(89, signed16(fields.doppler));
  put16(91, signed16(fields.rssi));
  put16(93, signed16(fields.powerReflected));
  put16(95, signed16(fields.powerForward));
  put16(97, fields.antennaStatus);
  put8(99, signed8(fields.inmsTemperature));
  for (int i = 0; i < 4; ++i) put8(100 + i, static_cast<std::uint8_t>(fields.tag[i]));
  put8(104, fields.adcsSoftwareId);
  put16(105, signed16(fields.wheelRpm));
  put8(107, fields.rebootCounter);
  put8(108, fields.gpsStatus);
  return f;
}

Bytes TimestampFrame(std::string_view text) {
  Bytes f;
  f.reserve(text.size() + 2);
  f.push_back(kTimestampCommand);
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(kTimestampEnd);
  return f;
}

Bytes BinaryTimestampFrame(std::int64_t milliseconds) {
  Bytes f{kTimestampCommand};
  for (int shift = 56; shift >= 0; shift -= 8)
    f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(milliseconds) >> shift));
  return f;
}

Bytes OtherStationFrame(std::string_view source, std::string_view destination,
                        std::string_view info) {
  constexpr std::size_t kHeader = 17;  // command byte, two addresses, control, PID
  Bytes f(kHeader + info.size());
  f[0] = kDataCommand;
  PutAddress(&f[1], destination, 0xE0);
  PutAddress(&f[8], source, 0x61);
  f[15] = kControlUi;
  f[16] = kPidNoLayer3;
  std::copy(info.begin(), info.end(), f.begin() + kHeader);
  return f;
}

Bytes KissEncode(std::span<const std::uint8_t> frame) {
  Bytes out;
  out.reserve(frame.size() + frame.size() / 8 + 2);
  AppendKissEncoded(out, frame);
  return out;
}

}  // namespace quorvex::loggen
