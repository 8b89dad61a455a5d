/*
 * Gives a frame its lookup hash and its telemetry view, each with a zero KISS command byte in
 * front.
 */
#include "archive/store/frame_identity.h"

#include <algorithm>
#include <cstring>

#include "decoder/frame_rules.h"

namespace quorvex::archive {

static_assert(sizeof(TelemetryFrameBytes) == kTelemetryFrameMinLength);

std::int64_t FrameHash(std::span<const std::uint8_t> frame) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::uint8_t byte : frame) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return static_cast<std::int64_t>(hash);
}

bool IsTelemetryAx25(std::span<const std::uint8_t> frame) {
  std::uint8_t head[kTelemetryAddressSize] = {0};
  // A short frame leaves the rest of the head zero; the length passed counts the prepended byte.
  const std::size_t copied = std::min(frame.size(), kTelemetryAddressSize - 1);
  std::memcpy(head + 1, frame.data(), copied);
  return ClassifyFrame(head, frame.size() + 1) == FrameKind::Telemetry;
}

void TelemetryFrameOf(std::span<const std::uint8_t> frame, TelemetryFrameBytes& out) {
  out[0] = 0x00;
  // Copies 107 bytes, which the static_assert ties to the shortest telemetry frame.
  std::memcpy(out + 1, frame.data(), sizeof out - 1);
}

}  // namespace quorvex::archive
