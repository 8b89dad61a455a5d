/*
 * Tests the log generator by building telemetry, timestamp and other-station frames, KISS-encoding
 * them and reading them back through KissSplitter and LogReader, so that the bytes, the decoded
 * values and the decoder's frame counts must all agree with what the generator reports. Decode
 * runs a fresh LogReader over a byte span into a KeepingSink and returns the statistics with every
 * record. The GeneratePass tests cover determinism by seed, noise damage, reception times,
 * start-time checks and value ranges. The LargeLog tests write multi-megabyte files into a
 * per-test temporary folder and decode them with a CountingSink. The Samples tests require the
 * committed sample files to equal the generator's output for fixed options.
 */
#include "tests/support/reception_times.h"
#include "tools/loggen/loggen.h"
#include "tools/loggen/monitor_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "decoder/kiss_splitter.h"
#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace quorvex::loggen {
namespace {

// Keeps every record that the decoder produces.
class KeepingSink : public RecordSink {
 public:
  // Each call appends one default-constructed record and hands its address to the decoder, which
  // fills it in place.
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::deque<TelemetryRecord> records;  // a deque keeps handed-out records in place
};

// Counts records and reuses one slot, for logs of any size.
class CountingSink : public RecordSink {
 public:
  // Every record is written into the same scratch slot, so only the count survives and memory
  // stays flat however long the log is.
  TelemetryRecord* AppendRecord() override {
    ++count;
    return &scratch;
  }
  std::uint64_t count = 0;
  TelemetryRecord scratch;
};

// The result of Decode: the reader's frame counts and the records the sink kept, moved out of it.
struct Decoded {
  LogStatistics statistics;
  std::deque<TelemetryRecord> records;
};

// A new ReaderState per call means nothing carries over between calls, unlike the log-set test,
// which shares one state across files.
Decoded Decode(std::span<const std::uint8_t> bytes) {
  ReaderState state;
  KeepingSink sink;
  LogReader reader;
  const LogReadResult result = reader.decodeBytes(state, sink, bytes);
  return {result.statistics, std::move(sink.records)};
}

// Milliseconds of the day of "YYYY-MM-DD hh:mm:ss.mmm UTC".
long MillisecondsOfDay(const std::string& text) {
  const auto number = [&text](std::size_t at, std::size_t width) {
    return std::stol(text.substr(at, width));
  };
  // Hours sit at offset 11, minutes at 14, seconds at 17 and milliseconds at 20; the date is
  // ignored, so a step across midnight comes out negative. For "2017-07-11 12:34:56.789 UTC":
  // ((12*60+34)*60+56)*1000+789 = 45296789.
  return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

// Sets distinct marker values in chosen fields and checks single bytes of the encoded frame.
// Positions 18 and 41 bound the 0x11 info head and positions 44 and 53 bound the 0x22 gap.
// Positions 42 and 43 hold 0x34 then 0x12, so the counter 0x1234 is written low byte first. The
// GPS status byte is the last of the 108.
TEST(TelemetryFrameTest, placesHeaderAndFieldsAtTheirPositions) {
  TelemetryFields fields;
  fields.source = "ABCDEF";
  fields.sourceSsid = 5;
  fields.destinationSsidLow = 0x0B;
  fields.packetCounter = 0x1234;
  fields.infoHead.fill(0x11);
  fields.infoGap.fill(0x22);
  fields.gpsStatus = 0x7E;
  const Bytes frame = TelemetryFrame(fields);
  ASSERT_EQ(frame.size(), 108u);

  // (position counted from 1, byte)
  const std::pair<int, std::uint8_t> cases[] = {
      {1, 0x00},  {2, 0xA2},  {3, 0xA2},  {4, 0x6A},  {5, 0xB0},   {6, 0xB2},
      {7, 0xB4},  {8, 0xEB},  {9, 0x82},  {13, 0x8A}, {14, 0x8C},  {15, 0x6B},
      {16, 0x03}, {17, 0xF0}, {18, 0x11}, {41, 0x11}, {42, 0x34},  {43, 0x12},
      {44, 0x22}, {53, 0x22}, {100, 'Q'}, {103, '1'}, {108, 0x7E},
  };
  // Positions in the table count from 1, hence the minus one.
  for (const auto& [position, byte] : cases)
    EXPECT_EQ(frame[position - 1], byte) << "position " << position;
}

// Each case changes one field of default fields, encodes and decodes a single frame, and reads the
// engineering value at the case's index. This pins down the scaling: voltages in tenths (123 gives
// 12.3), currents and the magnetometer multiplied up, and a non-linear antenna conversion where
// 997 gives 100.
TEST(TelemetryFrameTest, fieldsDecodeToTheirEngineeringValues) {
  struct Case {
    const char* name;
    // A plain function pointer; the captureless lambdas in the table convert to it.
    void (*set)(TelemetryFields&);
    // Index into the decoded record's values array, not a byte position.
    int index;
    double expected;
  };
  // The FESC and FEND cases put 0xDB and 0xC0 into field positions to prove escaped bytes decode
  // to their raw values. 16100.000000000002 is the exact double the scaling produces, which
  // EXPECT_DOUBLE_EQ compares within a few ULPs.
  const Case cases[] = {
      {"packet counter", [](TelemetryFields& f) { f.packetCounter = 0x1234; }, 0, 4660},
      {"command counter", [](TelemetryFields& f) { f.commandCounter = 0xFFFF; }, 1, 65535},
      {"boost1 volt", [](TelemetryFields& f) { f.voltages[0] = 123; }, 3, 12.3},
      {"battery volt", [](TelemetryFields& f) { f.voltages[3] = 78; }, 6, 7.8},
      {"input 1 current", [](TelemetryFields& f) { f.currents[0] = 161; }, 8, 16100.000000000002},
      {"tx current", [](TelemetryFields& f) { f.txCurrent = 255; }, 13, 2550},
      {"-Y temperature", [](TelemetryFields& f) { f.temperatures[0] = -10; }, 15, -10},
      {"antenna 997", [](TelemetryFields& f) { f.antennaRaw = 997; }, 22, 100},
      {"antenna 1000", [](TelemetryFields& f) { f.antennaRaw = 1000; }, 22, 99.7220497901476},
      {"antenna 0", [](TelemetryFields& f) { f.antennaRaw = 0; }, 22, 192.37211974095038},
      {"PA temperature", [](TelemetryFields& f) { f.rfTemperatures[1] = -128; }, 24, -128},
      {"magnetometer X min", [](TelemetryFields& f) { f.magnetometer[0] = -32768; }, 26, -327680},
      {"magnetometer Z max", [](TelemetryFields& f) { f.magnetometer[2] = 32767; }, 28, 327670},
      {"doppler", [](TelemetryFields& f) { f.doppler = -200; }, 31, -200},
      {"rssi", [](TelemetryFields& f) { f.rssi = -112; }, 32, -112},
      {"antenna status", [](TelemetryFields& f) { f.antennaStatus = 0xFFFF; }, 35, 65535},
      {"INMS temperature", [](TelemetryFields& f) { f.inmsTemperature = -40; }, 36, -40},
      {"wheel", [](TelemetryFields& f) { f.wheelRpm = -1500; }, 38, -1500},
      {"reboot counter FESC", [](TelemetryFields& f) { f.rebootCounter = 0xDB; }, 39, 219},
      {"gps status FEND", [](TelemetryFields& f) { f.gpsStatus = 0xC0; }, 40, 192},
  };
  for (const Case& c : cases) {
    // Fresh fields each time, so a case sees only its own change over the defaults.
    TelemetryFields fields;
    c.set(fields);
    const Bytes log = KissEncode(TelemetryFrame(fields));
    const Decoded decoded = Decode(log);
    ASSERT_EQ(decoded.records.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(decoded.records[0].values[c.index], c.expected) << c.name;
    // Default fields always decode to this address and tag text, whatever single field a case
    // changed.
    EXPECT_EQ(decoded.records[0].addressText, "DL0AB -> QQ5XYZ") << c.name;
    EXPECT_EQ(decoded.records[0].tagText, "QVX1") << c.name;
  }
}

// Feeds all 256 byte values through the encoder, so the escaped and plain paths are both taken.
TEST(KissEncodeTest, everyByteValueSurvivesEscaping) {
  Bytes frame(256);
  for (int i = 0; i < 256; ++i) frame[i] = static_cast<std::uint8_t>(i);
  const Bytes encoded = KissEncode(frame);

  // 256 bytes plus two FEND delimiters, plus one extra byte each for the escaped 0xC0 and 0xDB:
  // 260.
  ASSERT_EQ(encoded.size(), 256u + 2 + 2);  // C0 and DB take two bytes each
  EXPECT_EQ(encoded.front(), 0xC0);
  EXPECT_EQ(encoded.back(), 0xC0);
  // Only the two delimiters remain as 0xC0, which proves the inner one was escaped.
  EXPECT_EQ(std::count(encoded.begin(), encoded.end(), 0xC0), 2);
  Bytes unescaped;
  // The delimiters are cut off first because UnescapeKiss takes only the frame's body.
  UnescapeKiss(std::span(encoded).subspan(1, encoded.size() - 2), unescaped);
  EXPECT_EQ(unescaped, frame);
}

// The counters, the info head and the magnetometer word are all built from escape-related bytes,
// so many escapes fall inside the value fields.
TEST(KissEncodeTest, telemetryFrameHoldingEscapeBytesRoundTrips) {
  TelemetryFields fields;
  fields.packetCounter = 0xDBC0;
  fields.commandCounter = 0xDDDC;
  for (std::size_t i = 0; i < fields.infoHead.size(); ++i)
    fields.infoHead[i] = (i % 2 == 0) ? 0xC0 : 0xDB;
  // 0xC0DB does not fit in int16_t; the cast wraps it to -16165.
  fields.magnetometer = {static_cast<std::int16_t>(0xC0DB), 0, 0};
  const Bytes frame = TelemetryFrame(fields);

  std::vector<Bytes> frames;
  KissSplitter splitter;
  const auto keep = [&frames](std::span<const std::uint8_t> f) {
    frames.emplace_back(f.begin(), f.end());
  };
  splitter.feed(KissEncode(frame), keep);
  // finish flushes whatever the splitter still holds after the last feed.
  splitter.finish(keep);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frame);

  // Worked out by hand: the counters read 0xDBC0 = 56256 and 0xDDDC = 56796;
  // the magnetometer's X word 0xC0DB is -16165 signed, times 10 nT; the
  // default antenna word 997 reads 100 C; every other field is zero.
  std::array<double, kParameterCount> expected{};
  expected[0] = 56256;
  expected[1] = 56796;
  expected[22] = 100;
  expected[26] = -161650;
  const Decoded decoded = Decode(KissEncode(frame));
  ASSERT_EQ(decoded.records.size(), 1u);
  EXPECT_EQ(decoded.records[0].values, expected);
}

// Builds a log from a timestamp frame, an other-station frame and a default telemetry frame, in
// that order.
TEST(FrameTest, timestampAndOtherStationFramesAreReadAsSuch) {
  Bytes log = KissEncode(TimestampFrame("2017-07-11 12:34:56.789 UTC;437.505 MHz;-112.5 dBm"));
  const Bytes other = KissEncode(OtherStationFrame("ZZ1AB", "CQ", "test"));
  log.insert(log.end(), other.begin(), other.end());
  const Bytes telemetry = KissEncode(TelemetryFrame({}));
  log.insert(log.end(), telemetry.begin(), telemetry.end());

  const Decoded decoded = Decode(log);
  EXPECT_EQ(decoded.statistics.timestampFrames, 1u);
  EXPECT_EQ(decoded.statistics.otherFrames, 1u);
  ASSERT_EQ(decoded.records.size(), 1u);
  // The telemetry record takes its reception time from the preceding timestamp frame, keeping only
  // the part before the first semicolon.
  EXPECT_EQ(decoded.records[0].rxTime, "2017-07-11 12:34:56.789 UTC");
}

struct PassCase {
  std::uint32_t seed;
  int records;
  bool noise;
  // Defaults to Realistic so the cases can list just three fields.
  ValueSpread values = ValueSpread::Realistic;
};

TEST(GeneratePassTest, decodedRecordsEqualTheEncodedFields) {
  // Mixes seeds, lengths down to 6 records, noise on and off, and two full-range passes.
  const PassCase cases[] = {{1, 60, false},
                            {7, 25, false},
                            {3, 60, true},
                            {11, 6, true},
                            {5, 200, false, ValueSpread::FullRange},
                            {6, 80, true, ValueSpread::FullRange}};
  for (const PassCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " noise " << c.noise << " full range "
                                    << (c.values == ValueSpread::FullRange));
    PassOptions options;
    options.seed = c.seed;
    options.records = c.records;
    options.noise = c.noise;
    options.values = c.values;
    const GeneratedPass pass = GeneratePassDetailed(options);
    ASSERT_EQ(pass.records.size(), static_cast<std::size_t>(c.records));
    ASSERT_EQ(pass.rxTimes.size(), pass.records.size());

    // The decoder's counts must match what the generator says it wrote for every frame kind.
    const Decoded decoded = Decode(pass.bytes);
    EXPECT_EQ(decoded.statistics.records, pass.records.size());
    EXPECT_EQ(decoded.statistics.timestampFrames, static_cast<std::uint64_t>(pass.timestampFrames));
    EXPECT_EQ(decoded.statistics.shortFrames,
              static_cast<std::uint64_t>(pass.shortTelemetryFrames));
    EXPECT_EQ(decoded.statistics.otherFrames, static_cast<std::uint64_t>(pass.otherFrames));
    ASSERT_EQ(decoded.records.size(), pass.records.size());

    // The complete telemetry frames in the log are byte for byte the frames
    // of the reported fields; what those fields decode to is checked
    // against worked-out values in TelemetryFrameTest.
    std::vector<Bytes> telemetry;
    KissSplitter splitter;
    const auto keep = [&telemetry](std::span<const std::uint8_t> f) {
      // Picks out complete telemetry frames by length and by their first bytes and the high nibble
      // of byte 7, which leaves out other-station, timestamp and truncated frames.
      if (f.size() == kTelemetryFrameLength && f[0] == 0x00 && f[1] == 0xA2 && (f[7] & 0xF0) == 0xE0)
        telemetry.emplace_back(f.begin(), f.end());
    };
    splitter.feed(pass.bytes, keep);
    splitter.finish(keep);
    ASSERT_EQ(telemetry.size(), pass.records.size());
    for (std::size_t i = 0; i < pass.records.size(); ++i) {
      EXPECT_EQ(telemetry[i], TelemetryFrame(pass.records[i])) << "record " << i;
      // Index 0 holds the packet counter, as TelemetryFrameTest shows.
      EXPECT_EQ(decoded.records[i].values[0], pass.records[i].packetCounter) << "record " << i;
      EXPECT_EQ(decoded.records[i].rxTime, pass.rxTimes[i]) << "record " << i;
      EXPECT_EQ(decoded.records[i].addressText, "DL0AB -> QQ5XYZ");
      EXPECT_EQ(decoded.records[i].tagText, "QVX1");
    }
  }
}

// Default options with noise on must produce each kind of damage, and the same options without
// noise none of it.
TEST(GeneratePassTest, noiseBringsEveryKindOfDamage) {
  PassOptions options;
  options.noise = true;
  const GeneratedPass noisy = GeneratePassDetailed(options);
  // The first byte being anything other than FEND means junk comes before the first frame.
  EXPECT_NE(noisy.bytes.front(), 0xC0);  // stray bytes ahead of the first FEND
  EXPECT_EQ(noisy.shortTelemetryFrames, 1);
  EXPECT_GE(noisy.otherFrames, 2);
  // Exactly one record has an empty reception time in the noisy pass.
  EXPECT_EQ(std::count(noisy.rxTimes.begin(), noisy.rxTimes.end(), ""), 1);
  // A FESC followed by neither TFEND nor TFESC.
  bool malformedEscape = false;
  // The i + 1 < size bound reads each adjacent pair and never underflows on an empty buffer.
  for (std::size_t i = 0; i + 1 < noisy.bytes.size(); ++i)
    malformedEscape |=
        noisy.bytes[i] == 0xDB && noisy.bytes[i + 1] != 0xDC && noisy.bytes[i + 1] != 0xDD;
  EXPECT_TRUE(malformedEscape);

  options.noise = false;
  const GeneratedPass clean = GeneratePassDetailed(options);
  EXPECT_EQ(clean.bytes.front(), 0xC0);
  EXPECT_EQ(clean.shortTelemetryFrames, 0);
  EXPECT_EQ(clean.otherFrames, 0);
  EXPECT_EQ(std::count(clean.rxTimes.begin(), clean.rxTimes.end(), ""), 0);
}

// The default pass has 60 records.
TEST(GeneratePassTest, receptionTimesAdvanceByTheInterval) {
  PassOptions options;
  options.start = "2017-07-11 12:34:56.789";
  options.secondsBetweenFrames = 10.0;
  const GeneratedPass pass = GeneratePassDetailed(options);
  ASSERT_EQ(pass.rxTimes.size(), 60u);
  EXPECT_EQ(pass.rxTimes.front(), "2017-07-11 12:34:56.789 UTC");
  for (std::size_t i = 1; i < pass.rxTimes.size(); ++i) {
    // 27 characters is the length of "YYYY-MM-DD hh:mm:ss.mmm UTC".
    ASSERT_EQ(pass.rxTimes[i].size(), 27u);
    const long step = MillisecondsOfDay(pass.rxTimes[i]) - MillisecondsOfDay(pass.rxTimes[i - 1]);
    // The 8 to 12 second bounds allow up to 2 s of jitter around the 10 s interval. The pass
    // starts at 12:34 and lasts about 600 s, so it never crosses midnight, where MillisecondsOfDay
    // would go negative.
    EXPECT_GE(step, 8000) << pass.rxTimes[i];
    EXPECT_LE(step, 12000) << pass.rxTimes[i];
  }
}

// The cases cover year end, a leap February (2016), a common one (2017), the 400-year leap rule
// (2000) and the 100-year exception (2100), plus a start given without milliseconds.
TEST(GeneratePassTest, receptionTimesCrossDayMonthAndYear) {
  // 30 records 10 s apart end 290 s (give or take a second) after the start.
  const std::pair<const char*, const char*> cases[] = {
      {"2017-12-31 23:58:00.000", "2018-01-01 00:02:"},
      {"2016-02-28 23:58:00.000", "2016-02-29 00:02:"},
      {"2017-02-28 23:58:00.000", "2017-03-01 00:02:"},
      {"2000-02-28 23:58:00.000", "2000-02-29 00:02:"},
      {"2100-02-28 23:58:00.000", "2100-03-01 00:02:"},
      {"2017-04-30 23:58:00", "2017-05-01 00:02:"},
  };
  for (const auto& [start, lastPrefix] : cases) {
    PassOptions options;
    options.start = start;
    options.records = 30;
    const Decoded decoded = Decode(GeneratePass(options));
    ASSERT_EQ(decoded.records.size(), 30u);
    // The first 17 characters end at the minute, so the seconds' jitter cannot fail the check.
    EXPECT_EQ(FormatReceptionTime(decoded.records.back().rxTime).substr(0, 17), lastPrefix) << start;
  }
}

TEST(GeneratePassTest, startTimesAreChecked) {
  // Only a space separator and either no fraction or exactly three digits are accepted; impossible
  // dates and times are rejected.
  const std::pair<const char*, bool> cases[] = {
      {"2017-07-11 12:34:56.789", true},
      {"2017-07-11 12:34:56", true},
      {"2016-02-29 00:00:00", true},
      {"2017-02-29 00:00:00", false},
      {"2017-13-01 00:00:00", false},
      {"2017-07-11 24:00:00", false},
      {"2017-07-11T12:34:56", false},
      {"2017-07-11 12:34:56.7", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidStartTime(text), valid) << text;

  PassOptions bad;
  bad.start = "yesterday";
  // An invalid start is not refused; the pass begins at this fixed time instead.
  EXPECT_EQ(GeneratePassDetailed(bad).rxTimes.front(), "2017-07-11 12:34:56.789 UTC");
}

TEST(GeneratePassTest, valuesStayPlausibleOverAPass) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    PassOptions options;
    options.seed = seed;
    options.firstPacketCounter = 65500;  // wraps within the pass
    const GeneratedPass pass = GeneratePassDetailed(options);
    const auto& r = pass.records;
    EXPECT_EQ(r.front().packetCounter, 65500);
    int strongest = -200;
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_GE(r[i].voltages[3], 72);
      EXPECT_LE(r[i].voltages[3], 82);
      EXPECT_GE(r[i].rssi, -125);
      EXPECT_LE(r[i].rssi, -90);
      EXPECT_GE(r[i].antennaRaw, 897);
      EXPECT_LE(r[i].antennaRaw, 1097);
      strongest = std::max<int>(strongest, r[i].rssi);
      if (i > 0) {
        // The difference is taken as uint16_t so a wrap still counts as one step: 0 - 65535
        // becomes 1. A step of 2 allows one skipped counter.
        const int step = static_cast<std::uint16_t>(r[i].packetCounter - r[i - 1].packetCounter);
        EXPECT_TRUE(step == 1 || step == 2) << "record " << i;
      }
    }
    EXPECT_GT(strongest, -108);  // the middle of the pass is well above the edges
    // The doppler runs from well above +8000 at the start to below -8000 at the end.
    EXPECT_GT(r.front().doppler, 8000);
    EXPECT_LT(r.back().doppler, -8000);
  }
}

// Values spread over their whole raw ranges: every field reaches near both
// ends of its range, and about every other telemetry frame holds a C0 or DB
// byte, which the log carries escaped.
TEST(GeneratePassTest, fullRangeValuesSpanTheFieldsAndBringEscapes) {
  PassOptions options;
  options.seed = 12;
  options.records = 2000;
  options.values = ValueSpread::FullRange;
  const GeneratedPass pass = GeneratePassDetailed(options);
  ASSERT_EQ(pass.records.size(), 2000u);
  // The doppler and temperature extremes start at zero, so they must actually cross zero to pass;
  // the counter extremes start at opposite ends of the uint16_t range.
  int lowestDoppler = 0, highestDoppler = 0, lowestCounter = 65535, highestCounter = 0;
  int lowestTemperature = 0, highestTemperature = 0, framesWithEscapes = 0;
  for (const TelemetryFields& f : pass.records) {
    lowestDoppler = std::min<int>(lowestDoppler, f.doppler);
    highestDoppler = std::max<int>(highestDoppler, f.doppler);
    lowestCounter = std::min<int>(lowestCounter, f.packetCounter);
    highestCounter = std::max<int>(highestCounter, f.packetCounter);
    lowestTemperature = std::min<int>(lowestTemperature, f.temperatures[0]);
    highestTemperature = std::max<int>(highestTemperature, f.temperatures[0]);
    const Bytes frame = TelemetryFrame(f);
    // Counts FEND and FESC in the raw frame before encoding; these are the bytes the log will
    // carry escaped.
    if (std::count(frame.begin(), frame.end(), kFend) + std::count(frame.begin(), frame.end(), kFesc) > 0)
      ++framesWithEscapes;
  }
  EXPECT_LT(lowestDoppler, -32000);
  EXPECT_GT(highestDoppler, 32000);
  EXPECT_LT(lowestCounter, 500);
  EXPECT_GT(highestCounter, 65000);
  EXPECT_LT(lowestTemperature, -120);
  EXPECT_GT(highestTemperature, 120);
  // Some 94 bytes of each frame are drawn at random: 1 - (254/256)^94 is
  // about 0.52.
  EXPECT_GT(framesWithEscapes, 900);
  EXPECT_LT(framesWithEscapes, 1200);

  // The realistic values of the same seed hold fewer: their escapes come
  // mostly from the information bytes the decoder skips, drawn at random in
  // both (24 + 10 bytes: about 0.23 of the frames).
  options.values = ValueSpread::Realistic;
  int realisticWithEscapes = 0;
  for (const TelemetryFields& f : GeneratePassDetailed(options).records) {
    const Bytes frame = TelemetryFrame(f);
    if (std::count(frame.begin(), frame.end(), kFend) + std::count(frame.begin(), frame.end(), kFesc) > 0)
      ++realisticWithEscapes;
  }
  // About 0.23 of 2000 is roughly 460 frames. The check asks for fewer than three quarters of the
  // full-range count, for example below 780 if that count is 1040.
  EXPECT_GT(realisticWithEscapes, 300);
  EXPECT_LT(realisticWithEscapes, framesWithEscapes * 3 / 4);
}

// The same options always give the same bytes, whichever generator entry point is used, while a
// different seed changes them.
TEST(GeneratePassTest, sameSeedSameBytes) {
  PassOptions options;
  options.seed = 42;
  options.noise = true;
  const Bytes first = GeneratePass(options);
  EXPECT_EQ(GeneratePass(options), first);
  EXPECT_EQ(GeneratePassDetailed(options).bytes, first);
  options.seed = 43;
  EXPECT_NE(GeneratePass(options), first);
}

Bytes ReadAll(const std::string& path) {
  const std::string text = testsupport::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

class LargeLogTest : public testing::Test {
 protected:
  // Joins a file name onto this test's temporary folder.
  std::string path(const char* name) const { return (folder_ / name).string(); }

  testsupport::TempFolder folder_;
};

TEST_F(LargeLogTest, reachesTheSizeAndHoldsEveryByteValue) {
  // 3 << 20 is 3145728 bytes.
  constexpr std::uint64_t kMinimum = 3 << 20;
  const std::string log = path("large.kss");
  const std::uint64_t records = WriteLargeLog(log, kMinimum, 9);
  const std::uint64_t size = std::filesystem::file_size(log);
  EXPECT_GE(size, kMinimum);
  // 64 << 10 is 65536 bytes of slack above the minimum.
  EXPECT_LT(size, kMinimum + (64 << 10));  // stops within a pass of the minimum

  ReaderState state;
  // A CountingSink keeps decoding several megabytes from storing every record.
  CountingSink sink;
  LogReader reader;
  const LogReadResult result = reader.decodeFile(state, sink, log);
  EXPECT_GT(records, 0u);
  EXPECT_EQ(result.statistics.records, records);
  // The large log has one timestamp frame for each record.
  EXPECT_EQ(result.statistics.timestampFrames, records);
  EXPECT_EQ(result.statistics.shortFrames, 0u);
  EXPECT_GT(result.statistics.otherFrames, 0u);

  // Marks each byte value seen inside the unescaped frames; all 256 must appear.
  std::array<bool, 256> seen{};
  KissSplitter splitter;
  const auto mark = [&seen](std::span<const std::uint8_t> frame) {
    for (const std::uint8_t byte : frame) seen[byte] = true;
  };
  splitter.feed(ReadAll(log), mark);
  splitter.finish(mark);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST_F(LargeLogTest, fullRangeValuesKeepTheFramesAndChangeOnlyTheValues) {
  const std::string realistic = path("realistic.kss");
  const std::string fullRange = path("full-range.kss");
  const std::uint64_t records = WriteLargeLog(realistic, 1 << 20, 8);
  // Writing with Realistic given explicitly yields the same record count and identical bytes as
  // the call without a spread argument.
  EXPECT_EQ(WriteLargeLog(realistic + ".again", 1 << 20, 8, ValueSpread::Realistic), records);
  EXPECT_EQ(ReadAll(realistic + ".again"), ReadAll(realistic));  // the default is realistic
  const std::uint64_t fullRangeRecords = WriteLargeLog(fullRange, 1 << 20, 8, ValueSpread::FullRange);
  EXPECT_GT(fullRangeRecords, 0u);
  const Decoded decoded = Decode(ReadAll(fullRange));
  EXPECT_EQ(decoded.statistics.records, fullRangeRecords);
  EXPECT_EQ(decoded.statistics.timestampFrames, fullRangeRecords);
  EXPECT_EQ(decoded.statistics.shortFrames, 0u);
  std::set<double> doppler;
  for (const TelemetryRecord& record : decoded.records) doppler.insert(record.values[31]);
  // Index 31 is the doppler. More than nine tenths of the values must be distinct, which shows
  // full-range values vary almost every record.
  EXPECT_GT(doppler.size(), decoded.records.size() * 9 / 10);  // hardly a value twice
}

TEST_F(LargeLogTest, appendsOnlyUpToTheMinimumAndRepeatsForASeed) {
  const std::string log = path("grown.kss");
  const std::uint64_t first = WriteLargeLog(log, 1 << 20, 4);
  const std::uint64_t firstSize = std::filesystem::file_size(log);
  // A file already at the minimum gets nothing appended, so the call returns 0 and the size stays
  // the same.
  EXPECT_EQ(WriteLargeLog(log, 1 << 20, 4), 0u);  // already large enough
  EXPECT_EQ(std::filesystem::file_size(log), firstSize);

  const std::uint64_t second = WriteLargeLog(log, 2 << 20, 4);
  EXPECT_GT(second, 0u);
  EXPECT_GE(std::filesystem::file_size(log), 2u << 20);
  // The grown file decodes to the records of both writes together.
  EXPECT_EQ(Decode(ReadAll(log)).statistics.records, first + second);

  const std::string again = path("again.kss");
  WriteLargeLog(again, 1 << 20, 4);
  const Bytes grown = ReadAll(log);
  // A fresh file written with the first call's arguments equals the grown file's first firstSize
  // bytes, so appending never rewrites earlier content.
  EXPECT_EQ(ReadAll(again), Bytes(grown.begin(), grown.begin() + static_cast<long>(firstSize)));
}

TEST(WriteFileTest, writesTheBytesAndReportsFailure) {
  const testsupport::TempFolder folder;
  const std::string path = (folder / "write_file.kss").string();
  const Bytes bytes = {0xC0, 0x00, 0xDB, 0xDC, 0xC0};
  ASSERT_TRUE(WriteFile(path, bytes));
  EXPECT_EQ(ReadAll(path), bytes);
  // Writing into a folder that does not exist makes WriteFile return false.
  EXPECT_FALSE(WriteFile((folder / "no/such/folder/x.kss").string(), bytes));
}

// The frame is the byte 0x09 followed by the milliseconds in eight bytes, most significant first.
TEST(BinaryTimestampFrameTest, writesMillisecondsBigEndianBehindCommandNine) {
  // 2024-03-05 10:15:30.250 UTC is 0x018E0E1C76CA ms.
  EXPECT_EQ(BinaryTimestampFrame(1709633730250),
            (Bytes{0x09, 0x00, 0x00, 0x01, 0x8E, 0x0E, 0x1C, 0x76, 0xCA}));
}

TEST(MonitorLineTest, writesTheFrameAsGenPacketsReadsIt) {
  // The length argument keeps the embedded zero byte in the info text.
  Bytes frame = OtherStationFrame("DL0ABC", "QQ5XYZ", std::string("a<b\x00\xC0~ ", 7));
  // 0xE0 | 5 << 1 sets destination SSID 5 in the address byte.
  frame[7] = 0xE0 | 5 << 1;   // destination SSID 5
  // 0x61 | 3 << 1 sets source SSID 3; the low bit 1 marks the last address.
  frame[14] = 0x61 | 3 << 1;  // source SSID 3, last address
  // '<', zero and 0xC0 are written as <0xhh>, while '~' and space stay as they are.
  EXPECT_EQ(MonitorLine(frame), "DL0ABC-3>QQ5XYZ-5:a<0x3c>b<0x00><0xc0>~ ");

  Bytes digipeated = frame;
  digipeated[14] &= 0xFE;  // more addresses follow
  Bytes lowerCase = frame;
  lowerCase[1] = 'q' << 1;
  const Bytes shortFrame(frame.begin(), frame.begin() + 16);
  // A frame with more addresses after the source, a lower-case callsign or a frame cut to 16 bytes
  // gives no line.
  for (const Bytes& bad : {digipeated, lowerCase, shortFrame}) EXPECT_FALSE(MonitorLine(bad));
}

// Every frame of a 40-record pass must format to a line within kMonitorLineLimit. The 40 telemetry
// frames use eight distinct values of byte 7, and other frames are present too.
TEST(MonitorLineTest, tncPassFitsTheLinesOfGenPackets) {
  const std::vector<Bytes> frames = TncPassFrames(7, 40);
  int telemetry = 0;
  std::set<int> ssids;
  for (const Bytes& frame : frames) {
    const auto line = MonitorLine(frame);
    ASSERT_TRUE(line.has_value());
    EXPECT_LE(line->size(), kMonitorLineLimit) << *line;
    if (frame.size() == kTelemetryFrameLength) {
      ++telemetry;
      ssids.insert(frame[7]);
    }
  }
  EXPECT_EQ(telemetry, 40);
  EXPECT_EQ(ssids.size(), 8u);
  EXPECT_GT(frames.size(), 40u);
}

// The committed samples are what the tool makes from the options in
// samples/README.md; a change to the generator shows up here.
TEST(SamplesTest, committedSamplesMatchTheGenerator) {
  struct Sample {
    const char* file;
    std::uint32_t seed;
    int records;
    const char* start;
    std::uint16_t firstCounter;
    bool noise;
    // Defaults to false, so only the last sample lists it.
    bool binaryTime = false;
  };
  const Sample samples[] = {
      {"pass-2017-07-11.kss", 4, 60, "2017-07-11 12:34:56.789", 100, false},
      {"set/pass-a.kss", 11, 24, "2017-07-12 08:05:12.250", 2000, false},
      {"set/Pass-B.kss", 12, 37, "2017-07-12 11:17:40.500", 3180, false},
      {"set/pass-c.kss", 13, 31, "2017-07-12 14:29:03.125", 4330, false},
      {"noisy.kss", 5, 50, "2017-07-13 21:02:33.400", 7000, true},
      {"gr-satellites-pass.kss", 21, 12, "2024-03-05 10:15:30.250", 9000, false, true},
  };
  for (const Sample& s : samples) {
    PassOptions options;
    options.seed = s.seed;
    options.records = s.records;
    options.start = s.start;
    options.firstPacketCounter = s.firstCounter;
    options.noise = s.noise;
    options.binaryTimestamps = s.binaryTime;
    const Bytes committed = ReadAll(std::string(QUORVEX_SOURCE_DIR) + "/samples/" + s.file);
    EXPECT_EQ(committed, GeneratePass(options)) << s.file;
    // 30u << 10 is 30720 bytes.
    EXPECT_LT(committed.size(), 30u << 10) << s.file;
  }
}

TEST(SamplesTest, logSetDecodesInCaseInsensitiveOrder) {
  const std::string folder = std::string(QUORVEX_SOURCE_DIR) + "/samples/set/";
  std::vector<std::string> paths = {folder + "pass-c.kss", folder + "Pass-B.kss",
                                    folder + "pass-a.kss"};
  // Sorting ignores case, so "Pass-B" falls between "pass-a" and "pass-c".
  SortLogSet(paths);
  ASSERT_EQ(paths, (std::vector<std::string>{folder + "pass-a.kss", folder + "Pass-B.kss",
                                             folder + "pass-c.kss"}));
  ReaderState state;
  KeepingSink sink;
  LogReader reader;
  // One ReaderState is shared across the three files, decoded in sorted order.
  for (const std::string& p : paths) EXPECT_TRUE(reader.decodeFile(state, sink, p).opened) << p;
  ASSERT_EQ(sink.records.size(), 24u + 37 + 31);
  for (std::size_t i = 1; i < sink.records.size(); ++i) {
    EXPECT_LT(FormatReceptionTime(sink.records[i - 1].rxTime), FormatReceptionTime(sink.records[i].rxTime)) << "record " << i;
    // Strictly rising counters across file boundaries hold because each sample's first counter
    // (2000, 3180, 4330) lies above the previous file's last; 24 records from 2000 reach at most
    // 2046.
    EXPECT_LT(sink.records[i - 1].values[0], sink.records[i].values[0]) << "record " << i;
  }
}

}  // namespace
}  // namespace quorvex::loggen
