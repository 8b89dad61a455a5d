#pragma once

// Frames for the tests, laid down by the log generator (tools/loggen), which
// encodes on its own without the decoder, plus a few byte helpers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/reception_times.h"
#include "tools/loggen/loggen.h"

namespace quorvex::testsupport {

using Bytes = loggen::Bytes;

// Telemetry fields that all read zero: source call sign ABCDEF with SSID 0,
// antenna word 0 and a tag of four zero bytes.
loggen::TelemetryFields ZeroFields();

// The generator's telemetry frame of ZeroFields(), cut to or padded with
// zeros to `length` bytes: KISS data command, destination QQ5XYZ with SSID
// octet E0, source ABCDEF, UI control, PID F0, and zeros everywhere else.
Bytes TelemetryFrame(std::size_t length = loggen::kTelemetryFrameLength);

// The generator's timestamp frame of `text`, its closing byte (not part of
// the text) replaced by `last`.
Bytes TimestampFrame(std::string_view text, std::uint8_t last = 0x0D);

// A frame's bytes with FEND and FESC escaped, without the framing FENDs.
Bytes Escape(const Bytes& frame);

// The KISS form of each frame, one after the other.
Bytes Kiss(const std::vector<Bytes>& frames);

// Writes `bytes` into `frame` from frame position `position` (counted from
// 1) on, growing the frame where needed.
void Put(Bytes& frame, int position, const Bytes& bytes);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace quorvex::testsupport
