/*
 * Tests how a stored frame is classified and turned into a telemetry record. Each test stores
 * bytes into a ReaderState with storeFrame and then calls InterpretFrame. For a timestamp frame,
 * InterpretFrame sets the state's reception time. For a telemetry frame, it asks the sink for a
 * record with AppendRecord, fills it and hands it back through recordComplete. The reception time
 * lives in the state and so carries from frame to frame, which several tests feed in sequence on
 * purpose. The value tests check each parameter's positions and arithmetic exactly, and check
 * TelemetryValue against what a decoded record holds.
 */
#include "decoder/frame_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/frames.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::Put;
using testsupport::TelemetryFrame;
using testsupport::TimestampFrame;

// Hands out records that hold leftovers of an older use, as reused store slots
// may, so that a field the interpreter forgets to write shows up.
class TestSink : public RecordSink {
 public:
  // The capacity bounds how many records AppendRecord hands out; a capacity of zero makes every
  // request fail, as a full store would.
  explicit TestSink(std::size_t capacity = 100) : capacity_(capacity) {}

  TelemetryRecord* AppendRecord() override {
    ++appendCalls;
    // appendCalls is counted before the capacity check, so a refused request still shows in it.
    if (records.size() >= capacity_) return nullptr;
    // A deque keeps the addresses of earlier records when it grows, so the pointers saved in
    // completed stay valid and can be compared with &records[i].
    TelemetryRecord& record = records.emplace_back();
    // Every field starts stale. A field the interpreter leaves unwritten keeps one of these values
    // and fails the later comparisons.
    record.rxTime = testsupport::TimeOf("stale time");
    record.addressText = "stale address";
    record.tagText = "stale tag";
    record.values.fill(-9999.0);
    return &record;
  }
  void recordComplete(const TelemetryRecord& record) override { completed.push_back(&record); }

  std::deque<TelemetryRecord> records;
  std::vector<const TelemetryRecord*> completed;
  int appendCalls = 0;

 private:
  std::size_t capacity_;
};

// The frame is stored first because InterpretFrame reads the stored frame. Whatever else the state
// holds, such as rxTime, carries over from earlier calls.
FrameKind Feed(ReaderState& state, RecordSink& sink, const Bytes& frame) {
  state.storeFrame(frame);
  return InterpretFrame(state, sink);
}

// The single record that one telemetry frame gives.
TelemetryRecord Decode(const Bytes& frame, const std::string& rxTimeText = "") {
  ReaderState state;
  // This is the reception time the record should take over, set as an earlier timestamp frame
  // would have set it.
  state.rxTime = testsupport::TimeOf(rxTimeText);
  TestSink sink;
  EXPECT_EQ(Feed(state, sink, frame), FrameKind::Telemetry);
  EXPECT_EQ(sink.records.size(), 1u);
  // An empty record is returned when none was made, so a failed expectation above does not also
  // read from an empty deque.
  return sink.records.empty() ? TelemetryRecord{} : sink.records.front();
}

// ---------------------------------------------------------------- timestamps

struct TimestampCase {
  const char* name;
  Bytes frame;
  std::string expected;
};

TEST(InterpretFrame, timestampFrameSetsTheReceptionTime) {
  // The length 10 keeps both the embedded NUL and the terminating one. The text up to and
  // including UTC is the first seven bytes: t, NUL, 0xE9, space, U, T, C.
  const std::string latin1("t\0\xE9 UTC;x", 10);
  const std::vector<TimestampCase> cases = {
      {"UTC and two ;", TimestampFrame("2017-07-11 10:20:30 UTC;145.870;-3"),
       "2017-07-11 10:20:30 UTC"},
      {"UTC and no ;", TimestampFrame("2017-07-11 10:20:30 UTC", 'Z'), "2017-07-11 10:20:30 UTC"},
      {"UTC right before ;", TimestampFrame("UTC;"), "UTC"},
      {"lower-case utc", TimestampFrame("2017-07-11 10:20:30 utc;1"), ""},
      {"no UTC", TimestampFrame("2017-07-11 10:20:30 GMT;1"), ""},
      {"leading ;", TimestampFrame(";2017-07-11 10:20:30 UTC"), ""},
      {"UTC completed only by the last byte", TimestampFrame("10:20:30 UT", 'C'), ""},
      {"single byte 9", {0x09}, ""},
      {"two bytes", {0x09, 'U'}, ""},
      {"bytes kept one character each", TimestampFrame(latin1), latin1.substr(0, 7)},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderState state;
    // The state holds an older time, so each case with no usable text shows that the frame clears
    // the time to empty rather than leaving the old one.
    state.rxTime = testsupport::TimeOf("older 09:00 UTC");
    TestSink sink;
    EXPECT_EQ(Feed(state, sink, c.frame), FrameKind::Timestamp);
    EXPECT_EQ(state.rxTime, c.expected);
    // A timestamp frame never asks the sink for a record.
    EXPECT_EQ(sink.appendCalls, 0);
  }
}

TEST(InterpretFrame, timestampTextEndsAtPosition512) {
  Bytes frame(600, 'x');
  frame[0] = 0x09;
  Put(frame, 2, {'U', 'T', 'C'});
  Put(frame, 520, {';'});  // beyond FrameBuffer
  ReaderState state;
  TestSink sink;
  Feed(state, sink, frame);
  // The ';' lies past position 512, so the text is cut there. Positions 2 to 512 are 511 bytes: 3
  // for UTC and 508 x.
  EXPECT_EQ(state.rxTime, "UTC" + std::string(508, 'x'));  // positions 2 to 512

  // A frame too long for frameLength has no usable text.
  Bytes huge(40000, 'x');
  huge[0] = 0x09;
  Put(huge, 2, {'U', 'T', 'C', ';'});
  // The same state is reused, so the empty time shows that the oversized frame cleared the time
  // set by the frame above.
  Feed(state, sink, huge);
  EXPECT_EQ(state.frameLength, 0);
  EXPECT_EQ(state.rxTime, "");
}

TEST(InterpretFrame, receptionTimeStampsEveryFollowingTelemetryFrame) {
  ReaderState state;
  TestSink sink;
  const Bytes telemetry = TelemetryFrame();
  struct Step {
    Bytes frame;
    FrameKind kind;
  };
  // The times in the comments follow one rule. A timestamp frame replaces the time, with empty
  // text when no UTC is found; other frames and short telemetry leave it alone.
  const std::vector<Step> steps = {
      {telemetry, FrameKind::Telemetry},  // before any timestamp: ""
      {TimestampFrame("10:20 UTC;1"), FrameKind::Timestamp},
      {telemetry, FrameKind::Telemetry},      // "10:20 UTC"
      {Bytes{0x00, 0x41}, FrameKind::Other},  // leaves the time alone
      {TelemetryFrame(50), FrameKind::ShortTelemetry},
      {telemetry, FrameKind::Telemetry},  // still "10:20 UTC"
      {TimestampFrame("10:21 utc"), FrameKind::Timestamp},
      {telemetry, FrameKind::Telemetry},  // ""
      {TimestampFrame("10:22 UTC"), FrameKind::Timestamp},
      {telemetry, FrameKind::Telemetry},  // "10:22 UTC"
  };
  for (const Step& step : steps) EXPECT_EQ(Feed(state, sink, step.frame), step.kind);
  // Five telemetry frames make records; the Other and ShortTelemetry frames add none.
  ASSERT_EQ(sink.records.size(), 5u);
  EXPECT_EQ(sink.records[0].rxTime, "");
  EXPECT_EQ(sink.records[1].rxTime, "10:20 UTC");
  EXPECT_EQ(sink.records[2].rxTime, "10:20 UTC");
  EXPECT_EQ(sink.records[3].rxTime, "");
  EXPECT_EQ(sink.records[4].rxTime, "10:22 UTC");
  EXPECT_EQ(state.rxTime, "10:22 UTC");
}

// ------------------------------------------------------------ telemetry test

struct TelemetryTestCase {
  const char* name;
  Bytes frame;
  bool telemetry;
};

TEST(IsTelemetryFrame, destinationQQ5XYZWithSsidNibbleE) {
  // Byte 0, the KISS command byte, must be zero. Bytes 1 to 6 must match exactly, and byte 7 must
  // have E as its high nibble. The cases change each of these in turn.
  const Bytes prefix = {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4};
  auto with = [&prefix](Bytes tail) {
    Bytes frame = prefix;
    frame.insert(frame.end(), tail.begin(), tail.end());
    return frame;
  };
  const std::vector<TelemetryTestCase> cases = {
      {"seven bytes", prefix, false},
      {"SSID E0", with({0xE0}), true},
      {"SSID EF", with({0xEF}), true},
      {"SSID E5 and more bytes", with({0xE5, 0x82, 0x84}), true},
      {"SSID 60", with({0x60}), false},
      {"SSID F0", with({0xF0}), false},
      {"SSID D0", with({0xD0}), false},
      {"SSID 0E", with({0x0E}), false},
      {"KISS command 01", {0x01, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE0}, false},
      {"last call sign octet off", {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB5, 0xE0}, false},
      {"first call sign octet off", {0x00, 0xA3, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE0}, false},
      {"empty", {}, false},
  };
  for (const TelemetryTestCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderState state;
    // IsTelemetryFrame is asked directly and then through InterpretFrame, so both must agree on
    // every case.
    state.storeFrame(c.frame);
    EXPECT_EQ(IsTelemetryFrame(state), c.telemetry);
    TestSink sink;
    // Eight bytes are too few for a record: a telemetry frame is counted as short.
    EXPECT_EQ(InterpretFrame(state, sink),
              c.telemetry ? FrameKind::ShortTelemetry : FrameKind::Other);
    EXPECT_EQ(sink.appendCalls, 0);
  }
}

// An older telemetry frame in FrameBuffer must not make a seven-byte frame
// with the same start look like telemetry.
TEST(IsTelemetryFrame, looksAtTheLastFrameOnly) {
  ReaderState state;
  TestSink sink;
  // Afterwards the frame buffer still holds an eighth byte with nibble E at position 7. The check
  // must stop at the next frame's length of seven and not read it.
  ASSERT_EQ(Feed(state, sink, TelemetryFrame()), FrameKind::Telemetry);
  EXPECT_EQ(Feed(state, sink, {0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4}), FrameKind::Other);
  EXPECT_FALSE(IsTelemetryFrame(state));
  EXPECT_EQ(Feed(state, sink, {0x00}), FrameKind::Other);
  // Only the first frame made a record.
  EXPECT_EQ(sink.records.size(), 1u);
}

struct LengthCase {
  std::size_t length;
  FrameKind kind;
};

TEST(InterpretFrame, telemetryFrameShorterThan108BytesIsCountedNotRecorded) {
  // 108 is the least length that is recorded. Lengths from 107 down to 8 are counted as short, and
  // a 40000-byte frame is still recorded.
  const std::vector<LengthCase> cases = {
      {8, FrameKind::ShortTelemetry},   {17, FrameKind::ShortTelemetry},
      {107, FrameKind::ShortTelemetry}, {108, FrameKind::Telemetry},
      {109, FrameKind::Telemetry},      {600, FrameKind::Telemetry},
      {40000, FrameKind::Telemetry},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.length);
    ReaderState state;
    state.rxTime = testsupport::TimeOf("10:20 UTC");
    TestSink sink;
    EXPECT_EQ(Feed(state, sink, TelemetryFrame(c.length)), c.kind);
    const bool recorded = c.kind == FrameKind::Telemetry;
    EXPECT_EQ(sink.appendCalls, recorded ? 1 : 0);
    EXPECT_EQ(sink.completed.size(), recorded ? 1u : 0u);
    // Telemetry frames of any length leave the reception time unchanged.
    EXPECT_EQ(state.rxTime, "10:20 UTC");
  }
}

TEST(InterpretFrame, telemetryFrameWithoutRoomIsNotStored) {
  ReaderState state;
  state.rxTime = testsupport::TimeOf("10:20 UTC");
  // With capacity zero, AppendRecord returns nullptr on its one call. The frame is reported as not
  // stored and nothing is completed.
  TestSink full(0);
  EXPECT_EQ(Feed(state, full, TelemetryFrame()), FrameKind::TelemetryNotStored);
  EXPECT_EQ(full.appendCalls, 1);
  EXPECT_TRUE(full.completed.empty());
  EXPECT_EQ(state.rxTime, "10:20 UTC");
}

TEST(InterpretFrame, eachRecordIsReportedCompleteOnce) {
  ReaderState state;
  state.rxTime = testsupport::TimeOf("10:20 UTC");
  TestSink sink;
  for (int i = 0; i < 3; ++i) Feed(state, sink, TelemetryFrame());
  ASSERT_EQ(sink.completed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Completion is reported in order, once per record, with the very record the sink handed out.
    EXPECT_EQ(sink.completed[i], &sink.records[i]);
    EXPECT_EQ(sink.completed[i]->rxTime, "10:20 UTC");
  }
}

// -------------------------------------------------------------- record texts

TEST(DecodeTelemetryFields, addressTextIsSourceArrowDestination) {
  EXPECT_EQ(Decode(TelemetryFrame()).addressText, "ABCDE -> QQ5XYZ");

  struct AddressCase {
    Bytes octets;  // positions 9 to 13
    std::string expected;
  };
  // Each octet is halved, a half going to the even neighbour.
  const std::vector<AddressCase> cases = {
      {{0x61, 0x63, 0x41, 0x43, 0x00}, std::string("02 \"\0 -> QQ5XYZ", 15)},
      {{0xFF, 0x86, 0x9B, 0x9D, 0x01},
       std::string("\x80"
                   "CNN\0 -> QQ5XYZ",
                   15)},
  };
  // Halves round to even. 0x61 is 97, and 48.5 gives 48 ('0'). 0x63 is 99, and 49.5 gives 50
  // ('2'). 0x01 gives 0.5 and so 0, a NUL that stays in the text.
  for (const AddressCase& c : cases) {
    Bytes frame = TelemetryFrame();
    Put(frame, 9, c.octets);
    EXPECT_EQ(Decode(frame).addressText, c.expected);
  }
}

TEST(DecodeTelemetryFields, tagTextIsPositions100To103) {
  Bytes frame = TelemetryFrame();
  // The bytes at 99 and 104 are set to show that they stay out of the tag.
  Put(frame, 99, {0x31});
  Put(frame, 100, {'T', 'L', 'M', '1'});
  Put(frame, 104, {0x32});
  EXPECT_EQ(Decode(frame).tagText, "TLM1");

  // Tag bytes are copied raw: NUL, 0xE9 and 0xC0 stay as they are, and the tag stays four bytes
  // long.
  Put(frame, 100, {0x00, 0xE9, 'A', 0xC0});
  EXPECT_EQ(Decode(frame).tagText, std::string("\0\xE9"
                                               "A\xC0",
                                               4));
}

TEST(DecodeTelemetryFields, everyFieldIsWritten) {
  const TelemetryRecord record = Decode(TelemetryFrame(), "10:20 UTC");
  EXPECT_EQ(record.rxTime, "10:20 UTC");
  EXPECT_EQ(record.tagText, std::string(4, '\0'));
  // A frame of zero value bytes gives zero for every parameter but index 22, which reads
  // 192.37211974095038 at a raw 0.
  for (int i = 0; i < kParameterCount; ++i)
    EXPECT_EQ(record.values[i], i == 22 ? 192.37211974095038 : 0.0) << "value " << i;
}

// ------------------------------------------------------------- field values

struct ValueCase {
  const char* name;
  int position;
  Bytes bytes;
  int index;
  double expected;
};

TEST(DecodeTelemetryFields, valuesFollowTheirExactArithmetic) {
  // Doubles are compared exactly, so each expected value must match the arithmetic bit for bit, as
  // 16100.000000000002 for current 161 shows. Two-byte fields are little-endian: 0x34 0x12 reads
  // 0x1234, which is 4660, and 0x38 0xFF read signed is 0xFF38, which is -200. The antenna field
  // falls linearly with its raw reading: 0 gives 192.372, 997 gives 100 and 1000 gives 99.722,
  // about 0.0926 less per count.
  const std::vector<ValueCase> cases = {
      {"voltage", 57, {123}, 3, 12.3},
      {"current in 100 mA", 62, {161}, 8, 16100.000000000002},
      {"TX current", 67, {255}, 13, 2550},
      {"RX current", 68, {255}, 14, 2550},
      {"signed temperature", 69, {0xF6}, 15, -10},
      {"OBC temperature", 75, {0x7F}, 21, 127},
      {"INMS temperature", 99, {0x80}, 36, -128},
      {"status", 56, {0xFF}, 2, 255},
      {"GPS status", 108, {0xFF}, 40, 255},
      {"packet counter", 42, {0x34, 0x12}, 0, 4660},
      {"RX Doppler", 89, {0x38, 0xFF}, 31, -200},
      {"antenna status", 97, {0xFF, 0xFF}, 35, 65535},
      {"wheel maximum", 105, {0xFF, 0x7F}, 38, 32767},
      {"antenna 997", 76, {0xE5, 0x03}, 22, 100},
      {"antenna 1000", 76, {0xE8, 0x03}, 22, 99.7220497901476},
      {"antenna 0", 76, {0x00, 0x00}, 22, 192.37211974095038},
      {"antenna 65535", 76, {0xFF, 0xFF}, 22, -5879.4502144849121},
      {"magnetometer minimum", 81, {0x00, 0x80}, 26, -327680},
      {"magnetometer maximum", 81, {0xFF, 0x7F}, 26, 327670},
      {"magnetometer 12", 81, {0x0C, 0x00}, 26, 120},
      {"magnetometer Z minimum", 85, {0x00, 0x80}, 28, -327680},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = TelemetryFrame();
    Put(frame, c.position, c.bytes);
    EXPECT_EQ(Decode(frame).values[c.index], c.expected);
  }
}

struct MarkedField {
  int index;
  int position;  // of the field's first byte
  int width;     // bytes
  double marked;  // the value with the bytes F6 (and 9C) in the field
};

// Where each value lies, and what it reads with the marker bytes F6 9C
// (a single-byte field gets F6 only): 0x9CF6 is 40182 unsigned and -25354
// signed; 0xF6 is 246 unsigned and -10 signed. Worked out by hand from the
// frame layout and the value rules.
// clang-format off
constexpr MarkedField kMarkedFields[kParameterCount] = {
    { 0,  42, 2, 40182},  { 1,  54, 2, 40182},  { 2,  56, 1, 246},
    { 3,  57, 1, 24.6},   { 4,  58, 1, 24.6},   { 5,  59, 1, 24.6},
    { 6,  60, 1, 24.6},   { 7,  61, 1, 24.6},   { 8,  62, 1, 24600},
    { 9,  63, 1, 24600},  {10,  64, 1, 24600},  {11,  65, 1, 24600},
    {12,  66, 1, 24600},  {13,  67, 1, 2460},   {14,  68, 1, 2460},
    {15,  69, 1, -10},    {16,  70, 1, -10},    {17,  71, 1, -10},
    {18,  72, 1, -10},    {19,  73, 1, -10},    {20,  74, 1, -10},
    {21,  75, 1, -10},    {22,  76, 2, -3530.492991022208},
    {23,  78, 1, -10},    {24,  79, 1, -10},    {25,  80, 1, -10},
    {26,  81, 2, -253540}, {27,  83, 2, -253540}, {28,  85, 2, -253540},
    {29,  87, 1, 246},    {30,  88, 1, 246},    {31,  89, 2, -25354},
    {32,  91, 2, -25354}, {33,  93, 2, -25354}, {34,  95, 2, -25354},
    {35,  97, 2, 40182},  {36,  99, 1, -10},    {37, 104, 1, 246},
    {38, 105, 2, -25354}, {39, 107, 1, 246},    {40, 108, 1, 246},
};
// clang-format on

// The value each field reads from a frame of zeros.
double ZeroValue(int index) { return index == 22 ? 192.37211974095038 : 0.0; }

// A marker in one field changes that value and no other, for every field.
TEST(DecodeTelemetryFields, eachValueReadsItsOwnPositions) {
  // Every field is marked in turn and all 41 values are checked. A field read from a shifted or
  // overlapping position would change a neighbour's value and fail.
  for (const MarkedField& row : kMarkedFields) {
    SCOPED_TRACE(row.index);
    Bytes frame = TelemetryFrame();
    if (row.width == 1)
      Put(frame, row.position, {0xF6});
    else
      Put(frame, row.position, {0xF6, 0x9C});
    const TelemetryRecord record = Decode(frame);
    for (const MarkedField& other : kMarkedFields) {
      const double expected = other.index == row.index ? other.marked : ZeroValue(other.index);
      EXPECT_EQ(record.values[other.index], expected) << "value " << other.index;
    }
  }
}

// Frames whose value fields hold each field kind's extremes and the values
// around its sign change, and frames of random bytes (every raw reading over
// its whole range): the single value read from the bytes is the record's.
TEST(TelemetryValue, isTheDecodedRecordsValueForEveryParameter) {
  std::vector<Bytes> frames;
  // Filling every byte from position 41 gives each field kind its extreme and sign-change readings
  // at once.
  for (const std::uint8_t fill : {0x00, 0xFF, 0x80, 0x7F, 0x01, 0xFE}) {
    Bytes frame = TelemetryFrame();
    std::fill(frame.begin() + 41, frame.end(), fill);
    frames.push_back(frame);
  }
  // Low byte and high byte apart, so that a swapped or sign-extended byte
  // shows: 0x7FFF, 0x8000, 0x00FF, 0xFF00.
  for (const Bytes& pair : {Bytes{0xFF, 0x7F}, Bytes{0x00, 0x80}, Bytes{0xFF, 0x00}, Bytes{0x00, 0xFF}}) {
    Bytes frame = TelemetryFrame();
    // Pairs start at even positions, so fields starting at odd positions, such as 81, read the two
    // bytes the other way round. Both byte orders of each pair are therefore covered.
    for (int position = 42; position < 108; position += 2) Put(frame, position, pair);
    frames.push_back(frame);
  }
  std::uint32_t seed = 2024;
  for (int i = 0; i < 500; ++i) {
    Bytes frame = TelemetryFrame();
    for (std::size_t b = 41; b < frame.size(); ++b) {
      // A linear congruential generator makes the 500 random frames the same on every run. Only
      // the top byte of each step is used, because its low bits repeat quickly.
      seed = seed * 1664525u + 1013904223u;
      frame[b] = static_cast<std::uint8_t>(seed >> 24);
    }
    frames.push_back(frame);
  }
  for (const Bytes& frame : frames) {
    const TelemetryRecord record = Decode(frame);
    ReaderState state;
    state.storeFrame(frame);
    for (int parameter = 0; parameter < kParameterCount; ++parameter) {
      const double value = TelemetryValue(parameter, TelemetryBytesOf(state));
      // memcmp compares the doubles bit for bit, so -0.0 against 0.0 counts as a mismatch, which
      // EXPECT_EQ on doubles would accept.
      ASSERT_EQ(std::memcmp(&value, &record.values[static_cast<std::size_t>(parameter)],
                            sizeof value),
                0)
          << "parameter " << parameter << ": " << value << " against "
          << record.values[static_cast<std::size_t>(parameter)];
    }
  }
}

}  // namespace
}  // namespace quorvex
