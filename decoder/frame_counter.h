#pragma once

// Inside the log reader: counting frames without interpreting them. Not for
// use outside decoder/.

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoder/frame_rules.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_statistics.h"
#include "decoder/reception_time.h"

namespace quorvex::detail {

// Counts frames by kind as InterpretFrame would, by the rules of
// frame_rules.h, and keeps only the first and last reception time texts. The
// last time is kept as a place in the piece of the log in hand and copied once
// per piece, not at every timestamp frame.
class FrameCounter {
 public:
  // A frame that lies whole in the piece is told apart by its raw bytes,
  // which is exact: an escape among its first bytes unescapes to C0 or DB,
  // which no rule takes for a timestamp command or a telemetry address (held
  // to in frame_counter.cpp), and the bytes before the first escape are the
  // frame's own. Only timestamp frames and telemetry frames near the
  // shortest length need unescaping.
  void count(LogStatistics& statistics, const KissFrame& frame) {
    if (!frame.whole()) {
      count(statistics, frame.head(), frame.length());
      return;
    }
    const std::span<const std::uint8_t> raw = frame.raw();
    ++statistics.frames;
    if (IsTimestampCommand(raw[0])) {
      ++statistics.timestampFrames;
      if (!countUsualTime(statistics, frame)) countTime(statistics, frame.head(), frame.length());
    } else if (raw.size() >= kTelemetryAddressSize && HasTelemetryAddress(raw.data())) {
      // An escape pair is one byte: the frame holds at least the raw bytes
      // less one for each FESC.
      if (HoldsAllTelemetryFields(raw.size() - frame.rawEscapes()) ||
          HoldsAllTelemetryFields(frame.length()))
        ++statistics.records;
      else
        ++statistics.shortFrames;
    } else {
      ++statistics.otherFrames;
    }
  }

  // A frame given by its first bytes `head` (unescaped) and its length.
  void count(LogStatistics& statistics, std::span<const std::uint8_t> head, std::size_t length);

  // Before the piece's bytes are split.
  void startPiece(std::span<const std::uint8_t> piece) {
    pieceBegin_ = piece.data();
    pieceEnd_ = piece.data() + piece.size();
  }

  // Before the piece's bytes go away.
  void endPiece(LogStatistics& statistics) {
    pieceBegin_ = pieceEnd_ = nullptr;
    if (last_ == nullptr) return;
    SetReceptionTimeText(statistics.lastRxTime,
                         {reinterpret_cast<const char*>(last_), lastSize_});
    last_ = nullptr;
  }

 private:
  // The time text as the program's own logs write it: no escapes, and
  // "UTC;" within its first 32 bytes. True when the frame was such and is
  // counted; the text is then the one UtcTimeText takes from TimeText. The
  // length is held against two bounds here rather than put through
  // TimeTextSize and TimeText, which took about 8 % more instructions to
  // count a log of such frames.
  bool countUsualTime(LogStatistics& statistics, const KissFrame& frame) {
    const std::span<const std::uint8_t> raw = frame.raw();
    if (frame.rawEscapes() != 0 || raw.size() < kShortestUsualTimeFrame ||
        raw.size() > kLongestTimedFrame || !statistics.firstRxTime.known())
      return false;
    const std::uint8_t* const text = raw.data() + kTimeTextOffset;
    const std::size_t end = UsualTimeTextEnd(reinterpret_cast<const char*>(text));
    if (end == 0) return false;
    last_ = text;
    lastSize_ = end;
    return true;
  }

  // The shortest frame whose time text holds the 32 bytes that
  // UsualTimeTextEnd compares.
  static constexpr std::size_t kShortestUsualTimeFrame = 34;  // bytes
  static_assert(TimeTextSize(kShortestUsualTimeFrame) == 32 &&
                TimeTextSize(kShortestUsualTimeFrame - 1) < 32);

  void countTime(LogStatistics& statistics, std::span<const std::uint8_t> head,
                 std::size_t length);

  const std::uint8_t* pieceBegin_ = nullptr;
  const std::uint8_t* pieceEnd_ = nullptr;
  const std::uint8_t* last_ = nullptr;
  std::size_t lastSize_ = 0;
};

}  // namespace quorvex::detail
