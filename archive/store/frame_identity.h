#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::archive {

// A frame is archived whole, as its AX.25 bytes without the KISS command
// byte. Real frames run from 3 to about 1,000 bytes; the archive keeps any
// up to 64 KiB, and refuses a longer one as bad rather than keep it cut
// short. The decoder still reads the first 512 bytes of a frame, as it reads
// a log.
inline constexpr std::size_t kLongestArchivedFrame = 64 * 1024;  // bytes
// Fewer bytes are no frame of any link: what a broken KISS escape or stray
// bytes between FENDs leave behind. The shortest frames real data holds
// are of 3 bytes.
inline constexpr std::size_t kShortestArchivedFrame = 3;  // bytes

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
