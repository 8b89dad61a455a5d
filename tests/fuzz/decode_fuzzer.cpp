// Feeds arbitrary bytes through the KISS splitter and the log reader and
// stops the process at the first broken promise. The frames are compared
// with a plain byte-at-a-time reading of the framing and escape rules written
// here, so that a shortcut in the splitter (vectorised scans, chunk
// carry-over, the no-escape fast path, frames handed on raw) cannot drift
// from the rules unnoticed, and every listing of frame ends the processor
// runs must list what the plain one lists; the statistics must add up, no record may go
// past the room the sink has, and each record must come from its own frame.
//
// Every input is checked in full, but cheaply: the splitter gets it in one
// piece and cut at two places that depend on the input. Feeding a byte at a
// time, which is as slow as it sounds, is kept for a sample of small inputs.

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

namespace {

using Bytes = std::vector<std::uint8_t>;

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
// The decoder looks no further into a frame than this; of a longer frame
// only these first bytes and its length are promised.
constexpr std::size_t kHeadSize = 512;

// A frame as the splitter promises it: its first bytes and its length.
struct Frame {
  Bytes head;
  std::size_t length = 0;
  bool operator==(const Frame&) const = default;
};
using Frames = std::vector<Frame>;

// Without coverage feedback: the fuzzer is to explore the decoder, not the
// plain readings below, and counting their comparisons would take most of
// the time.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The framing and the escape rules, one byte at a time: nothing before the
// first FEND counts, every FEND ends the frame in hand, a frame without
// bytes is no frame, and the end of the input ends a frame that is still
// open. In a frame, an escape pairs with TFEND or TFESC; any other follower,
// or the end of the frame, leaves the escape as a data byte 0xDB and the
// follower is read normally.
NO_COVERAGE Frames ReferenceSplit(std::span<const std::uint8_t> input) {
  Frames frames;
  bool started = false;
  bool inFrame = false;  // raw bytes since the last FEND
  bool afterEscape = false;
  std::uint8_t head[kHeadSize];
  std::size_t length = 0;
  auto put = [&](std::uint8_t byte) {
    if (length < kHeadSize) head[length] = byte;
    ++length;
  };
  auto end = [&] {
    if (afterEscape) put(kFrameEscape);
    if (inFrame) frames.push_back({Bytes(head, head + std::min(length, kHeadSize)), length});
    length = 0;
    inFrame = afterEscape = false;
  };
  for (std::uint8_t byte : input) {
    if (!started) {
      started = byte == kFrameEnd;
      continue;
    }
    if (byte == kFrameEnd) {
      end();
      continue;
    }
    inFrame = true;
    if (afterEscape) {
      afterEscape = false;
      if (byte == kTransposedEnd) {
        put(kFrameEnd);
        continue;
      }
      if (byte == kTransposedEscape) {
        put(kFrameEscape);
        continue;
      }
      put(kFrameEscape);
    }
    if (byte == kFrameEscape)
      afterEscape = true;
    else
      put(byte);
  }
  end();
  return frames;
}

// Collects what a splitter hands on. A splitter that tells the whole length
// beside the head calls with two arguments; one that hands the whole frame
// calls with the frame alone.
struct Collector {
  Frames* frames;
  template <typename... Length>
  void operator()(std::span<const std::uint8_t> frame, Length... length) const {
    std::size_t size = frame.size();
    ((size = static_cast<std::size_t>(length)), ...);
    FUZZ_CHECK(size >= frame.size());
    const std::size_t kept = std::min(frame.size(), kHeadSize);
    frames->push_back({Bytes(frame.begin(), frame.begin() + kept), size});
  }
};

// Collects what a splitter hands to a callback that takes a KissFrame: the
// head and length it asks for; where the frame lay whole in the input, its
// raw bytes must unescape to the same, with their FESCs counted.
struct KissFrameCollector {
  Frames* frames;
  void operator()(const quorvex::KissFrame& frame) const {
    if (frame.whole()) {
      const std::span<const std::uint8_t> raw = frame.raw();
      FUZZ_CHECK(!raw.empty());
      FUZZ_CHECK(static_cast<std::size_t>(std::count(raw.begin(), raw.end(), kFrameEscape)) ==
                 frame.rawEscapes());
      Bytes unescaped;
      quorvex::UnescapeKiss(raw, unescaped);
      FUZZ_CHECK(frame.length() == unescaped.size());
      unescaped.resize(std::min(unescaped.size(), kHeadSize));
      FUZZ_CHECK(std::equal(unescaped.begin(), unescaped.end(), frame.head().begin(),
                            frame.head().end()));
    }
    const std::span<const std::uint8_t> head = frame.head();
    frames->push_back({Bytes(head.begin(), head.end()), frame.length()});
  }
};

// Feeds `input` to the splitter in pieces that end at the given offsets.
template <typename Collect = Collector>
Frames SplitAt(quorvex::KissSplitter& splitter, std::span<const std::uint8_t> input,
               std::span<const std::size_t> cuts) {
  Frames frames;
  splitter.reset();
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    splitter.feed(input.subspan(from, cut - from), Collect{&frames});
    from = cut;
  }
  splitter.feed(input.subspan(from), Collect{&frames});
  splitter.finish(Collect{&frames});
  return frames;
}

Frames SplitByteByByte(quorvex::KissSplitter& splitter, std::span<const std::uint8_t> input) {
  Frames frames;
  splitter.reset();
  for (std::size_t i = 0; i < input.size(); ++i)
    splitter.feed(input.subspan(i, 1), Collector{&frames});
  splitter.finish(Collector{&frames});
  return frames;
}

bool IsReferenceTelemetry(const Frame& frame) {
  static constexpr std::uint8_t kPrefix[] = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
  if (frame.length < 8) return false;
  for (std::size_t i = 0; i < sizeof kPrefix; ++i)
    if (frame.head[i] != kPrefix[i]) return false;
  return (frame.head[7] >> 4) == 0xE;
}

// The reception time a timestamp frame sets: its text runs from the second
// byte to the one before the last, as far as the 512 bytes kept reach; a text
// with "UTC" gives its part before the first ";", any other text gives "".
// The time of a 9-byte timestamp frame that carries milliseconds since 1970
// as a big-endian count (gr-satellites, SatNOGS), from 1990 to 2100 only.
// The date comes from the civil-calendar arithmetic here, apart from the
// decoder's own conversion.
std::string ReferenceBinaryTime(const Frame& frame) {
  if (frame.length != 9) return "";
  std::uint64_t ms = 0;
  for (std::size_t i = 1; i <= 8; ++i) ms = ms << 8 | frame.head[i];
  if (ms < 631152000000ull || ms >= 4133980800000ull) return "";  // 1990-01-01, 2101-01-01
  const auto days = static_cast<std::int64_t>(ms / 86400000);
  const auto inDay = static_cast<std::int64_t>(ms % 86400000);
  const std::int64_t z = days + 719468;  // days since 0000-03-01
  const std::int64_t era = z / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(inDay / 3600000),
                static_cast<long long>(inDay / 60000 % 60),
                static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
  return text;
}

std::string ReferenceRxTime(const Frame& frame) {
  // A frame beyond 32,767 bytes has no length in the reader's state, and so
  // no text.
  if (frame.length > 32767) return "";
  const std::size_t end = std::min<std::size_t>(frame.length - 1, kHeadSize);
  const std::string text =
      end > 1 ? std::string(frame.head.begin() + 1, frame.head.begin() + end) : "";
  if (text.find("UTC") == std::string::npos) return ReferenceBinaryTime(frame);
  return text.substr(0, text.find(';'));
}

// Hands out at most `room` records, like a store with that many free slots.
// A small store of its own: a kept 10,000-slot store would make every leak
// check of the fuzzer scan megabytes.
class LimitedSink : public quorvex::RecordSink {
 public:
  explicit LimitedSink(std::size_t room) : room_(room) { records.reserve(room); }
  quorvex::TelemetryRecord* AppendRecord() override {
    if (records.size() == room_) return nullptr;
    return &records.emplace_back();
  }
  std::vector<quorvex::TelemetryRecord> records;

 private:
  std::size_t room_;
};

// A few bits of the input that pick the cut and the sample.
NO_COVERAGE std::uint64_t Mix(std::span<const std::uint8_t> input) {
  std::uint64_t mix = input.size();
  for (std::uint8_t byte : input.first(std::min<std::size_t>(input.size(), 256)))
    mix = mix * 0x100000001B3ull ^ byte;
  return mix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only what allocates nothing per input lives from input to input; the
  // reader state and the records are the input's own, so that no input
  // leaves memory behind for the leak checks to scan.
  static auto* const reader = new quorvex::LogReader;
  static quorvex::KissSplitter splitter;
  quorvex::ReaderState state;

  const std::span<const std::uint8_t> input(data, size);
  const std::uint64_t mix = Mix(input);
  const Frames expected = ReferenceSplit(input);

  // The splitter, in one piece and cut at two places; for a sample of the
  // smaller inputs, fed a byte at a time.
  FUZZ_CHECK(SplitAt(splitter, input, {}) == expected);
  std::size_t cuts[2] = {size == 0 ? 0 : (mix >> 8) % (size + 1),
                         size == 0 ? 0 : (mix >> 32) % (size + 1)};
  std::sort(std::begin(cuts), std::end(cuts));
  FUZZ_CHECK(SplitAt(splitter, input, cuts) == expected);
  FUZZ_CHECK(SplitAt<KissFrameCollector>(splitter, input, cuts) == expected);
  if (size <= 4096 && mix % 32 == 0) FUZZ_CHECK(SplitByteByByte(splitter, input) == expected);

  // Every listing of frame ends this processor runs, the vectorised ones
  // against the plain one, from a place that depends on the input.
  {
    static const auto* const listers =
        new std::vector<quorvex::detail::NamedLister>(quorvex::detail::FrameEndListers());
    static std::uint16_t ends[2][quorvex::detail::kListRoom];
    static std::uint16_t escapesBefore[2][quorvex::detail::kListRoom];
    const std::size_t from = size == 0 ? 0 : (mix >> 20) % std::min<std::size_t>(size, 64);
    const std::size_t listed = std::min(size - from, quorvex::detail::kListedBytes);
    std::size_t plainEscapes = 0;
    const std::size_t plainCount = listers->front().list(data + from, listed, ends[0],
                                                         escapesBefore[0], plainEscapes);
    for (const quorvex::detail::NamedLister& lister : *listers) {
      std::size_t escapes = 0;
      const std::size_t count = lister.list(data + from, listed, ends[1], escapesBefore[1], escapes);
      FUZZ_CHECK(count == plainCount && escapes == plainEscapes);
      FUZZ_CHECK(std::equal(ends[0], ends[0] + count, ends[1]));
      FUZZ_CHECK(std::equal(escapesBefore[0], escapesBefore[0] + count, escapesBefore[1]));
    }
  }

  // The classification of the reference frames, made independently of the
  // decoder.
  std::uint64_t timestamps = 0;
  std::uint64_t shortTelemetry = 0;
  std::string rxTime;
  std::vector<std::pair<const Frame*, std::string>> telemetry;
  for (const Frame& frame : expected) {
    if (frame.head[0] == 0x09) {
      ++timestamps;
      rxTime = ReferenceRxTime(frame);
    } else if (IsReferenceTelemetry(frame) && frame.length < 108) {
      ++shortTelemetry;
    } else if (IsReferenceTelemetry(frame)) {
      telemetry.emplace_back(&frame, rxTime);
    }
  }

  // Most inputs meet a store with room for all their records; some find
  // only a few slots left.
  const std::size_t room = mix % 4 == 0 ? (mix >> 16) % 3 : telemetry.size();
  const std::size_t fitting = std::min(room, telemetry.size());
  LimitedSink sink(room);
  const quorvex::LogReadResult result = reader->decodeBytes(state, sink, input);
  const quorvex::LogStatistics& statistics = result.statistics;

  FUZZ_CHECK(result.opened);
  FUZZ_CHECK(statistics.bytes == size);
  FUZZ_CHECK(statistics.frames == expected.size());
  FUZZ_CHECK(statistics.frames == statistics.timestampFrames + statistics.records +
                                      statistics.shortFrames + statistics.otherFrames +
                                      statistics.recordsNotStored);
  FUZZ_CHECK(statistics.timestampFrames == timestamps);
  FUZZ_CHECK(statistics.shortFrames == shortTelemetry);
  FUZZ_CHECK(statistics.records == fitting);
  FUZZ_CHECK(statistics.recordsNotStored == telemetry.size() - fitting);
  FUZZ_CHECK(sink.records.size() == fitting);
  FUZZ_CHECK(quorvex::FormatReceptionTime(state.rxTime) == rxTime);

  // The last frame stays in the state: its first bytes and its length, or 0
  // for a length beyond 32,767.
  if (!expected.empty()) {
    const Frame& last = expected.back();
    FUZZ_CHECK(std::equal(last.head.begin(), last.head.end(), state.FrameBuffer.begin()));
    FUZZ_CHECK(state.frameLength == (last.length > 32767 ? 0 : static_cast<int>(last.length)));
  }

  // Each stored record comes from its own frame: reception time, packet
  // counter, tag and the arrow between the two call signs.
  for (std::size_t k = 0; k < fitting; ++k) {
    const auto& [frame, frameTime] = telemetry[k];
    const quorvex::TelemetryRecord& record = sink.records[k];
    FUZZ_CHECK(quorvex::FormatReceptionTime(record.rxTime) == frameTime);
    FUZZ_CHECK(record.values[0] == frame->head[41] + 256.0 * frame->head[42]);
    FUZZ_CHECK(record.tagText == std::string(frame->head.begin() + 99, frame->head.begin() + 103));
    FUZZ_CHECK(record.addressText.size() == 15);
    FUZZ_CHECK(record.addressText.compare(5, 10, " -> QQ5XYZ") == 0);
  }
  return 0;
}
