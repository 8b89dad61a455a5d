#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::archive {

// A frame is archived as its AX.25 bytes, without the KISS command byte.
// Nothing longer than the decoder keeps of a frame is archived, since a
// frame cut to that length would be half a frame.
inline constexpr std::size_t kLongestArchivedFrame = 511;  // bytes

// The hash of a frame's bytes under which the archive looks for the same
// bytes: 64-bit FNV-1a, taken as a signed integer as the database keeps it.
std::int64_t FrameHash(std::span<const std::uint8_t> frame);

// Whether the frame's AX.25 bytes, behind a KISS data command byte, make a
// telemetry frame that holds every field (the decoder's frame rules).
bool IsTelemetryAx25(std::span<const std::uint8_t> frame);

// The telemetry frame as the decoder takes it: the KISS data command byte,
// then the first bytes of the AX.25 frame. `frame` is a telemetry frame.
using TelemetryFrameBytes = std::uint8_t[108];
void TelemetryFrameOf(std::span<const std::uint8_t> frame, TelemetryFrameBytes& out);

}  // namespace quorvex::archive
