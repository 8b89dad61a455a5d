#pragma once

// Synthetic ground-station logs for samples, tests and benchmarks. This code
// encodes frames on its own, without the decoder, so that tests compare two
// independent sides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::loggen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFend = 0xC0;   // KISS frame end
inline constexpr std::uint8_t kFesc = 0xDB;   // frame escape
inline constexpr std::uint8_t kTfend = 0xDC;  // transposed frame end
inline constexpr std::uint8_t kTfesc = 0xDD;  // transposed frame escape

inline constexpr std::size_t kTelemetryFrameLength = 108;  // bytes, KISS command byte included

// Raw fields of one telemetry frame, in the frame's own units (see the layout
// in decoder/frame_interpreter.cpp).
struct TelemetryFields {
  std::string source = "DL0ABC";  // six characters, AX.25 source call sign
  std::uint8_t sourceSsid = 0;
  std::uint8_t destinationSsidLow = 0;          // lower nibble of the destination SSID octet
  std::uint16_t packetCounter = 0;              // pos 42-43
  std::uint16_t commandCounter = 0;             // pos 54-55
  std::uint8_t status = 0;                      // pos 56
  std::array<std::uint8_t, 5> voltages{};       // pos 57-61, 0.1 V
  std::array<std::uint8_t, 5> currents{};       // pos 62-66, 100 mA
  std::uint8_t txCurrent = 0;                   // pos 67, 10 mA
  std::uint8_t rxCurrent = 0;                   // pos 68, 10 mA
  std::array<std::int8_t, 7> temperatures{};    // pos 69-75, C
  std::uint16_t antennaRaw = 997;               // pos 76-77
  std::array<std::int8_t, 3> rfTemperatures{};  // pos 78-80, C
  std::array<std::int16_t, 3> magnetometer{};   // pos 81-86, 10 nT
  std::uint8_t adcsState1 = 0;                  // pos 87
  std::uint8_t adcsState2 = 0;                  // pos 88
  std::int16_t doppler = 0;                     // pos 89-90, Hz
  std::int16_t rssi = 0;                        // pos 91-92, dBm
  std::int16_t powerReflected = 0;              // pos 93-94, mW
  std::int16_t powerForward = 0;                // pos 95-96, mW
  std::uint16_t antennaStatus = 0;              // pos 97-98
  std::int8_t inmsTemperature = 0;              // pos 99, C
  std::array<char, 4> tag{'Q', 'V', 'X', '1'};  // pos 100-103
  std::uint8_t adcsSoftwareId = 0;              // pos 104
  std::int16_t wheelRpm = 0;                    // pos 105-106
  std::uint8_t rebootCounter = 0;               // pos 107
  std::uint8_t gpsStatus = 0;                   // pos 108
  // Information field bytes that the decoder does not read.
  std::array<std::uint8_t, 24> infoHead{};  // pos 18-41
  std::array<std::uint8_t, 10> infoGap{};   // pos 44-53
};

// An unescaped telemetry frame of 108 bytes (KISS command byte first).
Bytes TelemetryFrame(const TelemetryFields& fields);

// An unescaped timestamp frame: 0x09, the text, then one terminating byte
// that is not part of the text.
Bytes TimestampFrame(std::string_view text);

// An unescaped timestamp frame as gr-satellites and SatNOGS write it: 0x09,
// then the milliseconds since 1970-01-01 00:00 UTC, big-endian, 8 bytes.
Bytes BinaryTimestampFrame(std::int64_t milliseconds);

// An unescaped AX.25 UI frame from another station to another destination.
Bytes OtherStationFrame(std::string_view source, std::string_view destination,
                        std::string_view info);

// FEND, the frame with its C0 and DB bytes escaped, FEND.
Bytes KissEncode(std::span<const std::uint8_t> frame);

// Appends KissEncode(frame) to `out`.
void AppendKissEncoded(Bytes& out, std::span<const std::uint8_t> frame);

// How the telemetry values are drawn: drifting plausibly over a pass, or each
// field uniformly over its whole raw range, as magnetometer, Doppler, counters
// and temperatures of real logs spread; such frames hold a C0 or DB byte, and
// so an escape, about every other frame.
enum class ValueSpread { Realistic, FullRange };

struct PassOptions {
  std::uint32_t seed = 1;
  int records = 60;
  std::string start = "2017-07-11 12:34:56.789";  // UTC; see IsValidStartTime
  double secondsBetweenFrames = 10.0;
  bool noise = false;  // other stations' frames, stray bytes, damaged frames
  // Timestamp frames in the binary form of gr-satellites and SatNOGS logs
  // instead of text (the local-time frame of a noisy pass stays text).
  bool binaryTimestamps = false;
  std::uint16_t firstPacketCounter = 100;
  ValueSpread values = ValueSpread::Realistic;
};

// Whether `text` reads "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DD hh:mm:ss.mmm", a
// real date and time. A pass given any other start begins at the default one.
bool IsValidStartTime(std::string_view text);

// One pass: each telemetry frame preceded by a timestamp frame whose text
// reads "YYYY-MM-DD hh:mm:ss.mmm UTC;…"; values drift plausibly over the pass.
Bytes GeneratePass(const PassOptions& options);

// A pass together with what went into it, for checking a decoder against.
struct GeneratedPass {
  Bytes bytes;
  std::vector<TelemetryFields> records;  // complete telemetry frames, in log order
  std::vector<std::string> rxTimes;      // reception time of each record; "" after a
                                         // timestamp frame without UTC
  int timestampFrames = 0;
  int shortTelemetryFrames = 0;  // telemetry frames cut below 108 bytes
  int otherFrames = 0;           // other stations' frames, damaged ones included
};

// The same bytes as GeneratePass(options), with the frames' contents.
GeneratedPass GeneratePassDetailed(const PassOptions& options);

// Appends passes to `path` until it holds at least `minimumBytes`; returns
// the number of telemetry records written.
std::uint64_t WriteLargeLog(const std::string& path, std::uint64_t minimumBytes,
                            std::uint32_t seed = 1,
                            ValueSpread values = ValueSpread::Realistic);

// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace quorvex::loggen
