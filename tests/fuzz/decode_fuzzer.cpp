// Feeds arbitrary bytes through the KISS splitter and the frame interpreter
// and stops the process at the first broken invariant. Besides the checks on
// the decoder's own bookkeeping, the frames are compared with a plain
// byte-at-a-time reading of the framing and escape rules written here, so
// that a shortcut in the splitter (memchr scans, chunk carry-over, the
// no-escape fast path) cannot drift from the rules unnoticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_reader.h"
#include "decoder/reader_state.h"
#include "decoder/record_store.h"

namespace {

using Frame = std::vector<std::uint8_t>;

// The reader's state and a store, as the program keeps them.
struct DecoderState : quorvex::ReaderState {
  quorvex::RecordStore records;
};
using Frames = std::vector<Frame>;

#define FUZZ_CHECK(condition)                                                                     \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "decode_fuzzer: check failed at line %d: %s\n", __LINE__, #condition); \
      __builtin_trap();                                                                           \
    }                                                                                             \
  } while (false)

constexpr std::uint8_t kFrameEnd = 0xC0;
constexpr std::uint8_t kFrameEscape = 0xDB;
constexpr std::uint8_t kTransposedEnd = 0xDC;
constexpr std::uint8_t kTransposedEscape = 0xDD;

// The escape rules, one byte at a time: an escape pairs with TFEND or TFESC;
// any other follower, or the end of the frame, leaves the escape as a data
// byte 0xDB and the follower is read normally.
Frame ReferenceUnescape(const Frame& raw) {
  Frame out;
  bool afterEscape = false;
  for (std::uint8_t byte : raw) {
    if (afterEscape) {
      afterEscape = false;
      if (byte == kTransposedEnd) {
        out.push_back(kFrameEnd);
        continue;
      }
      if (byte == kTransposedEscape) {
        out.push_back(kFrameEscape);
        continue;
      }
      out.push_back(kFrameEscape);
    }
    if (byte == kFrameEscape)
      afterEscape = true;
    else
      out.push_back(byte);
  }
  if (afterEscape) out.push_back(kFrameEscape);
  return out;
}

// The framing, one byte at a time: nothing before the first FEND counts,
// every FEND ends the frame in hand, a frame without bytes is no frame, and
// the end of the input ends a frame that is still open.
Frames ReferenceSplit(std::span<const std::uint8_t> input) {
  Frames frames;
  bool started = false;
  Frame raw;
  for (std::uint8_t byte : input) {
    if (!started) {
      started = byte == kFrameEnd;
      continue;
    }
    if (byte != kFrameEnd) {
      raw.push_back(byte);
      continue;
    }
    if (!raw.empty()) frames.push_back(ReferenceUnescape(raw));
    raw.clear();
  }
  if (!raw.empty()) frames.push_back(ReferenceUnescape(raw));
  return frames;
}

// Feeds `input` to one splitter in the given pieces and collects the frames.
Frames SplitInPieces(quorvex::KissSplitter& splitter, std::span<const std::uint8_t> input,
                     std::size_t pieceSize) {
  Frames frames;
  auto collect = [&frames](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  splitter.reset();
  for (std::size_t offset = 0; offset < input.size(); offset += pieceSize)
    splitter.feed(input.subspan(offset, std::min(pieceSize, input.size() - offset)), collect);
  splitter.finish(collect);
  return frames;
}

Frames SplitAt(quorvex::KissSplitter& splitter, std::span<const std::uint8_t> input,
               std::size_t cut) {
  Frames frames;
  auto collect = [&frames](std::span<const std::uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
  };
  splitter.reset();
  splitter.feed(input.first(cut), collect);
  splitter.feed(input.subspan(cut), collect);
  splitter.finish(collect);
  return frames;
}

bool IsReferenceTelemetry(const Frame& frame) {
  static constexpr std::uint8_t kPrefix[] = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
  if (frame.size() < 8) return false;
  for (std::size_t i = 0; i < sizeof kPrefix; ++i)
    if (frame[i] != kPrefix[i]) return false;
  return (frame[7] >> 4) == 0xE;
}

// The reception time a timestamp frame sets: its text runs from the second
// byte to the one before the last, as far as the 512 bytes kept reach; a text
// with "UTC" gives its part before the first ";", any other text gives "".
std::string ReferenceRxTime(const Frame& frame) {
  const std::size_t end = std::min<std::size_t>(frame.size() - 1, 512);
  const std::string text = end > 1 ? std::string(frame.begin() + 1, frame.begin() + end) : "";
  if (text.find("UTC") == std::string::npos) return "";
  return text.substr(0, text.find(';'));
}

// Counts what a sink of unlimited room receives.
class CountingSink : public quorvex::RecordSink {
 public:
  quorvex::TelemetryRecord* AppendRecord() override { return &record_; }
  void recordComplete(const quorvex::TelemetryRecord& record) override {
    FUZZ_CHECK(&record == &record_);
    ++completed;
  }
  std::uint64_t completed = 0;

 private:
  quorvex::TelemetryRecord record_;
};

// Stores each reference frame by hand and checks what the reader state then
// holds, frame by frame.
void CheckStoredFrames(const Frames& frames, quorvex::ReaderState& state) {
  CountingSink sink;
  quorvex::LogStatistics statistics;
  for (const Frame& frame : frames) {
    state.storeFrame(frame);
    FUZZ_CHECK(state.frameSize == frame.size());
    FUZZ_CHECK(state.frameLength ==
               (frame.size() > 32767 ? 0 : static_cast<std::int16_t>(frame.size())));
    const std::size_t inBuffer = std::min<std::size_t>(frame.size(), quorvex::kFrameBufferSize);
    FUZZ_CHECK(std::equal(frame.begin(), frame.begin() + inBuffer, state.FrameBuffer.begin()));
    statistics.count(quorvex::InterpretFrame(state, sink), state);
  }
  FUZZ_CHECK(statistics.records == sink.completed);
  FUZZ_CHECK(statistics.recordsNotStored == 0);
}

// Decodes `input` into the state's store, whatever room it has left, and
// checks the statistics and every record added against the reference frames.
void DecodeIntoStore(DecoderState& state, quorvex::LogReader& reader,
                     std::span<const std::uint8_t> input, const Frames& expected) {
  // The classification of the reference frames, made independently of the
  // decoder; the reception time carries over from earlier inputs.
  std::uint64_t timestamps = 0;
  std::uint64_t shortTelemetry = 0;
  std::string rxTime = state.rxTimeText;
  std::vector<std::pair<const Frame*, std::string>> telemetry;
  for (const Frame& frame : expected) {
    if (frame[0] == 0x09) {
      ++timestamps;
      rxTime = ReferenceRxTime(frame);
    } else if (IsReferenceTelemetry(frame) && frame.size() < 108) {
      ++shortTelemetry;
    } else if (IsReferenceTelemetry(frame)) {
      telemetry.emplace_back(&frame, rxTime);
    }
  }

  quorvex::RecordStore& store = state.records;
  const int countBefore = store.recordCount();
  const std::size_t room = static_cast<std::size_t>(quorvex::kRecordCapacity - countBefore);
  const std::size_t fitting = std::min(room, telemetry.size());
  quorvex::StoreSink sink(store);
  const quorvex::LogReadResult result = reader.decodeBytes(state, sink, input);
  const quorvex::LogStatistics& statistics = result.statistics;

  FUZZ_CHECK(result.opened);
  FUZZ_CHECK(statistics.bytes == input.size());
  FUZZ_CHECK(statistics.frames == expected.size());
  FUZZ_CHECK(statistics.frames == statistics.timestampFrames + statistics.records +
                                      statistics.shortFrames + statistics.otherFrames +
                                      statistics.recordsNotStored);
  FUZZ_CHECK(statistics.timestampFrames == timestamps);
  FUZZ_CHECK(statistics.shortFrames == shortTelemetry);
  FUZZ_CHECK(statistics.records == fitting);
  FUZZ_CHECK(statistics.recordsNotStored == telemetry.size() - fitting);
  FUZZ_CHECK(store.recordCount() <= quorvex::kRecordCapacity);
  FUZZ_CHECK(store.recordCount() == countBefore + static_cast<int>(fitting));
  FUZZ_CHECK(store.find(quorvex::kRecordCapacity + 1) == nullptr);
  FUZZ_CHECK(state.rxTimeText == rxTime);

  // Each stored record comes from its own frame: reception time, packet
  // counter, tag and the arrow between the two call signs.
  for (std::size_t k = 0; k < fitting; ++k) {
    const auto& [frame, frameTime] = telemetry[k];
    const quorvex::TelemetryRecord& record = store.at(countBefore + static_cast<int>(k) + 1);
    FUZZ_CHECK(record.rxTime == frameTime);
    FUZZ_CHECK(record.values[0] == (*frame)[41] + 256.0 * (*frame)[42]);
    FUZZ_CHECK(record.tagText == std::string(frame->begin() + 99, frame->begin() + 103));
    FUZZ_CHECK(record.addressText.size() == 15);
    FUZZ_CHECK(record.addressText.compare(5, 10, " -> QQ5XYZ") == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One state for the whole run, as the program keeps one, so the last frame
  // and the reception time carry from input to input. Its store is emptied
  // only once full, not for every input: emptying touches all 10,000 slots,
  // which under the sanitizers takes as long as hundreds of ordinary runs.
  // Records are checked from the count an input started at, and every so
  // often an input fills the last slots and overflows the store.
  static auto* const state = new DecoderState;
  static auto* const reader = new quorvex::LogReader;
  // A second store, full from the start, meets every input.
  static auto* const fullState = [] {
    auto* full = new DecoderState;
    while (full->records.AppendRecord() != 0) {
    }
    return full;
  }();
  const std::span<const std::uint8_t> input(data, size);

  const Frames expected = ReferenceSplit(input);
  // This splitter keeps whole frames, to compare them with the reference.
  quorvex::KissSplitter splitter{SIZE_MAX};
  FUZZ_CHECK(SplitInPieces(splitter, input, size == 0 ? 1 : size) == expected);
  std::size_t mix = size;
  for (std::size_t i = 0; i < size; ++i) mix = mix * 31 + data[i];
  FUZZ_CHECK(SplitAt(splitter, input, size == 0 ? 0 : mix % (size + 1)) == expected);
  if (size <= 4096) FUZZ_CHECK(SplitInPieces(splitter, input, 1) == expected);

  CheckStoredFrames(expected, *state);

  quorvex::RecordStore& store = state->records;
  if (store.full()) {
    store.ClearRecordStore();
    FUZZ_CHECK(store.recordCount() == 0);
    FUZZ_CHECK(store.at(1).empty() && store.at(quorvex::kRecordCapacity).empty());
    // Most of the slots are taken again at once, so that the store fills up
    // within a few hundred inputs.
    for (int i = 1; i <= quorvex::kRecordCapacity - 500; ++i) FUZZ_CHECK(store.AppendRecord() == i);
  }
  DecodeIntoStore(*state, *reader, input, expected);

  DecodeIntoStore(*fullState, *reader, input, expected);
  FUZZ_CHECK(fullState->records.at(quorvex::kRecordCapacity).empty());
  return 0;
}
