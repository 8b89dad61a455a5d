// Feeds arbitrary bytes to the live stream decoder as a TNC's connections
// would deliver them, in chunks and across reconnects, with a recording, and
// stops the process at the first broken promise:
//
// - every frame received is in the recording, each frame that is not a
//   timestamp behind a timestamp of its own, and nothing could not be written;
// - every record's time follows the rule of live reception, read here
//   straight from the frames: the time of the last timestamp frame of the
//   same connection where that frame gives one, else the next reading of
//   the clock; never empty;
// - the log reader, opening the recording, gives back the very records and
//   times that the live sink saw.
//
// The first eight bytes of an input seed the cutting: where the chunks end
// and after which chunks the connection ends. The rest is the stream.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_reader.h"
#include "decoder/reader_state.h"
#include "decoder/reception_time.h"
#include "live/kiss_stream_decoder.h"
#include "live/live_recording.h"

namespace {

using namespace quorvex;

#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "live_stream_fuzzer: check failed at line %d: %s\n", __LINE__,     \
                   #condition);                                                               \
      __builtin_trap();                                                                       \
    }                                                                                         \
  } while (false)

constexpr std::int64_t kClockStart = 1797132004000;  // 2026-12-13 03:20:04.000 UTC

class KeepingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::deque<TelemetryRecord> records;
};

class NoRecords : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return nullptr; }
};

// A small generator of the cutting, from the input's seed bytes.
class Cuts {
 public:
  explicit Cuts(std::uint64_t seed) : state_(seed | 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// The chunks of the stream, and after which of them the connection ends.
struct Delivery {
  std::vector<std::span<const std::uint8_t>> chunks;
  std::vector<bool> endsConnection;
};

Delivery Cut(std::span<const std::uint8_t> stream, std::uint64_t seed) {
  Cuts cuts(seed);
  // Mostly short chunks, now and then a long one, as a socket hands them out.
  const std::size_t longest = 1 + cuts.next() % 512;
  Delivery delivery;
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint64_t draw = cuts.next();
    const std::size_t size = (draw & 0xF) == 0 ? stream.size() - at
                                               : std::min(stream.size() - at, 1 + (draw >> 8) % longest);
    delivery.chunks.push_back(stream.subspan(at, size));
    delivery.endsConnection.push_back((draw >> 4 & 0x7) == 0);
    at += size;
  }
  return delivery;
}

// What the rule of live reception gives each record, worked out frame by
// frame on a splitter of its own: the records' times in order, and how many
// frames arrive.
struct Expected {
  std::vector<std::string> times;
  std::uint64_t frames = 0;
  std::uint64_t stampFrames = 0;
};

Expected WorkOut(const Delivery& delivery) {
  Expected expected;
  KissSplitter splitter(64 << 10);
  std::int64_t clock = kClockStart;
  std::string streamTime;  // "" while the connection has given none
  NoRecords none;
  for (std::size_t i = 0; i < delivery.chunks.size(); ++i) {
    splitter.feed(delivery.chunks[i], [&](std::span<const std::uint8_t> head, std::size_t length) {
      ++expected.frames;
      ReaderState frame;
      frame.storeFrame(head, length);
      if (head[0] == kTimestampCommand) {
        ++expected.stampFrames;
        InterpretFrame(frame, none);
        streamTime = FormatReceptionTime(frame.rxTime);
        return;
      }
      const std::string time = streamTime.empty() ? FormatReceptionTime(clock++) : streamTime;
      if (IsTelemetryFrame(frame) && frame.frameSize >= kTelemetryFrameMinLength)
        expected.times.push_back(time);
    });
    if (delivery.endsConnection[i]) {
      splitter.reset();
      streamTime.clear();
    }
  }
  return expected;
}

bool SameRecord(const TelemetryRecord& a, const TelemetryRecord& b) {
  return a.rxTime == b.rxTime && a.addressText == b.addressText && a.tagText == b.tagText &&
         a.values == b.values;
}

// The recording lives in memory; one file for all runs, emptied before each.
int RecordingFile() {
  static const int fd = ::memfd_create("live_stream_fuzzer", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | data[i];
  const Delivery delivery = Cut({data + 8, size - 8}, seed);

  const int file = RecordingFile();
  FUZZ_CHECK(file >= 0 && ::ftruncate(file, 0) == 0);
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  LiveRecording recording;
  FUZZ_CHECK(recording.open(path));

  KeepingSink live;
  std::int64_t now = kClockStart;
  KissStreamDecoder decoder(live, [&] { return now++; });
  decoder.setRecording(&recording);
  for (std::size_t i = 0; i < delivery.chunks.size(); ++i) {
    decoder.feed(delivery.chunks[i]);
    if (delivery.endsConnection[i]) decoder.connectionEnded();
  }
  recording.close();

  // Every frame is recorded, and the times follow the rule.
  const Expected expected = WorkOut(delivery);
  FUZZ_CHECK(decoder.statistics().frames == expected.frames);
  FUZZ_CHECK(decoder.framesRecorded() == expected.frames);
  FUZZ_CHECK(decoder.framesNotRecorded() == 0);
  FUZZ_CHECK(live.records.size() == expected.times.size());
  for (std::size_t i = 0; i < live.records.size(); ++i) {
    const std::string shown = FormatReceptionTime(live.records[i].rxTime);
    FUZZ_CHECK(!shown.empty());
    FUZZ_CHECK(shown == expected.times[i]);
  }

  // The recording reads back to the same records and times.
  KeepingSink reopened;
  ReaderState state;
  const LogReadResult result = LogReader().decodeFile(state, reopened, path);
  FUZZ_CHECK(result.opened);
  FUZZ_CHECK(result.statistics.frames == 2 * expected.frames - expected.stampFrames);
  FUZZ_CHECK(reopened.records.size() == live.records.size());
  for (std::size_t i = 0; i < live.records.size(); ++i)
    FUZZ_CHECK(SameRecord(reopened.records[i], live.records[i]));
  return 0;
}
