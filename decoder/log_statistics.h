#pragma once

#include <cstdint>
#include <string>

#include "decoder/frame_rules.h"
#include "decoder/reader_state.h"

namespace quorvex {

// What one log (or a set of logs) held.
struct LogStatistics {
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t timestampFrames = 0;
  std::uint64_t records = 0;      // telemetry frames that became records
  std::uint64_t shortFrames = 0;  // telemetry frames too short to decode
  std::uint64_t otherFrames = 0;
  std::uint64_t recordsNotStored = 0;  // telemetry frames for which the sink had no room
  ReceptionTime firstRxTime;           // first and last usable reception times
  ReceptionTime lastRxTime;

  void add(const LogStatistics& other);
  // Counts the frame just interpreted, of kind `kind`, with the time it left
  // in `state`. Defined here, as it runs for every frame a reader decodes.
  void count(FrameKind kind, const ReaderState& state);
};

inline void LogStatistics::count(FrameKind kind, const ReaderState& state) {
  ++frames;
  switch (kind) {
    case FrameKind::Timestamp:
      ++timestampFrames;
      if (state.rxTime.known()) {
        if (!firstRxTime.known()) firstRxTime = state.rxTime;
        lastRxTime = state.rxTime;
      }
      break;
    case FrameKind::Telemetry:
      ++records;
      break;
    case FrameKind::ShortTelemetry:
      ++shortFrames;
      break;
    case FrameKind::TelemetryNotStored:
      ++recordsNotStored;
      break;
    case FrameKind::Other:
      ++otherFrames;
      break;
  }
}

}  // namespace quorvex
