/*
 * Builds synthetic ground-station logs of satellite passes as KISS-encoded byte streams.
 * PassBuilder first draws constants for one pass, then for each record writes a timestamp frame
 * and a telemetry frame, optionally adding damage and frames from other stations. A Spacecraft
 * carries counters, battery voltage and wheel speed from one pass to the next, and one Random
 * feeds every draw. GeneratePassDetailed builds a single pass and keeps each record's fields and
 * reception time, while WriteLargeLog appends passes to a file in buffered chunks until it reaches
 * a minimum size.
 */
#include "tools/loggen/loggen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/loggen/random.h"
#include "tools/loggen/utc_time.h"

namespace quorvex::loggen {
namespace {

// Start of the first pass when options.start does not parse, and always the start of a large log.
constexpr std::string_view kDefaultStart = "2017-07-11 12:34:56.789";
// Tuned frequency before Doppler correction; the timestamp text writes it in MHz, so 437505
// becomes 437.505.
constexpr long kDownlinkKhz = 437505;

// What the satellite carries from one pass to the next.
struct Spacecraft {
  // GeneratePassDetailed overwrites all five of these defaults, while WriteLargeLog keeps
  // rebootCounter and wheelRpm as they are here.
  std::uint16_t packetCounter = 100;
  std::uint16_t commandCounter = 40;
  std::uint8_t rebootCounter = 3;
  double batteryVolt = 7.8;
  double wheelRpm = 1200.0;
};

struct PassPlan {
  std::int64_t startMs = 0;
  int records = 60;
  double secondsBetweenFrames = 10.0;
  bool damage = false;            // stray bytes, a frame without UTC, a short and a broken frame
  bool binaryTimestamps = false;  // gr-satellites' 9-byte timestamp frames
  // At zero, build never calls random_.chance for other stations, so no random value is used up.
  double otherStationChance = 0;  // per record
  ValueSpread values = ValueSpread::Realistic;
};

struct OtherStation {
  std::string_view source;
  std::string_view destination;
  std::string_view info;  // empty: binary telemetry of another satellite
};

// Stations are picked uniformly; the entry with an empty info gets 20 to 60 random bytes instead
// of text.
constexpr OtherStation kOtherStations[] = {
    {"ZZ1AB", "CQ", "de ZZ1AB test 73"},
    {"ZZ2CD", "APRS", "=5231.05N/01323.40E-ground station ZZ2CD"},
    {"ZZ3EF", "BEACON", "ZZ3EF rx only, listening on 437.505"},
    {"ZZ8SAT", "TLM", ""},
    {"ZZ7GS", "QST", "QST de ZZ7GS pse rpt"},
};

// Holds references to the random source, spacecraft, plan and output, so these must outlive
// build(); detail_ may be null, in which case nothing is recorded.
class PassBuilder {
 public:
  PassBuilder(Random& random, Spacecraft& craft, const PassPlan& plan, Bytes& out,
              GeneratedPass* detail)
      : random_(random), craft_(craft), plan_(plan), out_(out), detail_(detail) {}

  void build();

 private:
  void drawPassConstants();
  TelemetryFields nextRecord(double phase);
  TelemetryFields fullRangeRecord();
  void timestamp(std::int64_t ms, double phase, bool utc);
  void otherStation(bool malformedEscapes);
  void shortTelemetry(const TelemetryFields& fields);
  double dopplerHz(double phase) const;
  double elevation(double phase) const;
  // Increments a GeneratedPass counter, chosen by pointer to member, only when a detail record was
  // given.
  void count(int GeneratedPass::*counter) {
    if (detail_ != nullptr) ++(detail_->*counter);
  }

  Random& random_;
  Spacecraft& craft_;
  const PassPlan& plan_;
  Bytes& out_;
  GeneratedPass* detail_;
  // Holds the most recently built frame before it is encoded into out_.
  Bytes frame_;

  // Constants of one pass.
  double closestApproach_ = 0.5;  // phase of the highest elevation
  double dopplerPeakHz_ = 10000;
  double rssiRiseDb_ = 22;
  // A negative value means the whole pass is sunlit.
  double shadowAt_ = 2;  // phase at which the satellite enters or leaves the eclipse
  bool entersShadow_ = true;
  double panelOffsetC_[5] = {};
  double antennaOffset_ = 0;
  std::uint8_t status_ = 1, adcsState1_ = 2, adcsState2_ = 0x10, gpsStatus_ = 0;
  std::uint16_t antennaStatus_ = 0x0F0F;

  // Slowly varying values.
  double panelC_[5] = {};
  double batteryC_ = 12, obcC_ = 24, paC_ = 28, inmsC_ = 18;
  double magnetic_[3] = {};  // 10 nT
};

// Must run before the first nextRecord, because it also sets the starting values of the
// temperatures and the magnetic field.
void PassBuilder::drawPassConstants() {
  closestApproach_ = random_.uniform(0.42, 0.58);
  dopplerPeakHz_ = random_.uniform(9000, 10500);
  rssiRiseDb_ = random_.uniform(18, 27);
  if (random_.chance(0.75)) {
    entersShadow_ = random_.chance(0.7);
    shadowAt_ = random_.uniform(0.25, 0.85);
  } else {
    entersShadow_ = false;  // sunlit throughout
    shadowAt_ = -1;
  }
  for (double& offset : panelOffsetC_) offset = random_.uniform(-6, 6);
  antennaOffset_ = random_.uniform(-60, 60);
  status_ = random_.chance(0.8) ? 0x01 : 0x05;
  adcsState1_ = static_cast<std::uint8_t>(random_.integer(1, 3));
  adcsState2_ = static_cast<std::uint8_t>(0x10 | random_.integer(0, 3));
  gpsStatus_ = random_.chance(0.7) ? 0 : static_cast<std::uint8_t>(random_.integer(1, 3));
  constexpr std::uint16_t kAntennaStates[] = {0x0F0F, 0x0F1F, 0x1F0F};
  antennaStatus_ = kAntennaStates[random_.integer(0, 2)];
  // The pass begins in sunlight when there is no shadow or when the satellite enters shadow later;
  // when it leaves shadow, the panels start near -12 C.
  const bool sunlitAtStart = shadowAt_ < 0 || entersShadow_;
  for (int i = 0; i < 5; ++i)
    panelC_[i] = (sunlitAtStart ? 20.0 : -12.0) + panelOffsetC_[i] + random_.uniform(-4, 4);
  batteryC_ = random_.uniform(9, 16);
  obcC_ = random_.uniform(21, 27);
  paC_ = random_.uniform(24, 30);
  inmsC_ = random_.uniform(14, 22);
  // A field of 25,000 to 45,000 nT in a random direction.
  const double strength = random_.uniform(2500, 4500);
  double x = random_.normal(), y = random_.normal(), z = random_.normal();
  // The small term keeps the division finite should all three normal draws be zero.
  const double norm = std::sqrt(x * x + y * y + z * z) + 1e-9;
  magnetic_[0] = strength * x / norm;
  magnetic_[1] = strength * y / norm;
  magnetic_[2] = strength * z / norm;
}

// Values of one record at `phase`, 0 at the start of the pass and 1 at its end.
TelemetryFields PassBuilder::nextRecord(double phase) {
  // Example: with entersShadow_ set and shadowAt_ 0.6, a record at phase 0.7 is in eclipse; with
  // entersShadow_ clear, the same record is sunlit.
  const bool sunlit = shadowAt_ < 0 || (entersShadow_ ? phase < shadowAt_ : phase >= shadowAt_);
  TelemetryFields f;
  f.packetCounter = craft_.packetCounter;
  // The uint16_t counter wraps past 65535; a step of 2 leaves a gap in the sequence.
  craft_.packetCounter += random_.chance(0.05) ? 2 : 1;  // now and then a frame is lost
  if (random_.chance(0.03)) ++craft_.commandCounter;
  f.commandCounter = craft_.commandCounter;
  // Bit 0x10 marks sunlight on top of the pass's base status of 0x01 or 0x05.
  f.status = static_cast<std::uint8_t>(status_ | (sunlit ? 0x10 : 0x00));

  // Power: the panels' boost converters feed the battery in sunlight.
  craft_.batteryVolt += sunlit ? 0.004 : -0.006;
  craft_.batteryVolt = std::clamp(craft_.batteryVolt, 7.2, 8.2);
  for (int i = 0; i < 3; ++i)
    f.voltages[i] = ToByte((sunlit ? 51.0 + 1.5 * i : 3.0) + random_.normal());
  // The battery is stored in tenths of a volt, so 7.8 V becomes about 78.
  f.voltages[3] = ToByte(craft_.batteryVolt * 10.0 + 0.2 * random_.normal());
  f.voltages[4] = ToByte(50.0 + 0.4 * random_.normal());
  int sunCurrent = 0;
  for (int i = 0; i < 3; ++i) {
    f.currents[i] = sunlit ? ToByte(3.0 + i * 0.7 + 0.6 * random_.normal()) : std::uint8_t{0};
    sunCurrent += f.currents[i];
  }
  // The fourth current is the sum of the three panel currents after their conversion to bytes.
  f.currents[3] = static_cast<std::uint8_t>(sunCurrent);
  f.currents[4] = ToByte((sunlit ? 4.5 : 2.0) + 0.5 * random_.normal());
  f.txCurrent = ToByte(102.0 + 3.0 * random_.normal());
  f.rxCurrent = ToByte(8.0 + 0.5 * random_.normal());

  // Temperatures follow their targets with a lag; the panels swing most.
  for (int i = 0; i < 5; ++i) {
    const double target = (sunlit ? 24.0 + 4.0 * i : -18.0) + panelOffsetC_[i];
    // A first-order lag that closes 6% of the gap per record, plus noise. Example: a panel at 20 C
    // with a target of 24 C rises by 0.24 before the noise is added.
    panelC_[i] += (target - panelC_[i]) * 0.06 + 0.3 * random_.normal();
    f.temperatures[i] = ToSignedByte(panelC_[i]);
  }
  batteryC_ += (sunlit ? 0.02 : -0.02) + 0.05 * random_.normal();
  obcC_ += 0.1 * random_.normal();
  f.temperatures[5] = ToSignedByte(batteryC_);
  f.temperatures[6] = ToSignedByte(obcC_);
  const double antennaDrift = sunlit ? -25.0 * phase : 25.0 * phase;
  f.antennaRaw = static_cast<std::uint16_t>(std::clamp(
      Round(997.0 + antennaOffset_ + antennaDrift + 2.0 * random_.normal()), 897L, 1097L));
  paC_ += 0.05 + 0.1 * random_.normal();  // the transmitter warms up over the pass
  f.rfTemperatures = {ToSignedByte(obcC_ + 1.0), ToSignedByte(paC_), ToSignedByte(obcC_ + 3.0)};
  inmsC_ += 0.05 * random_.normal();
  f.inmsTemperature = ToSignedByte(inmsC_);

  // The field turns slowly in the body frame: a small rotation about z, then
  // about x, by exact rational sines and cosines.
  constexpr double kT = 0.02, kCos = (1 - kT * kT) / (1 + kT * kT), kSin = 2 * kT / (1 + kT * kT);
  double& x = magnetic_[0];
  double& y = magnetic_[1];
  double& z = magnetic_[2];
  const double x1 = kCos * x - kSin * y, y1 = kSin * x + kCos * y;
  const double y2 = kCos * y1 - 0.5 * kSin * z, z2 = 0.5 * kSin * y1 + kCos * z;
  x = x1;
  y = y2;
  z = z2;
  // Scales the field from 0.85 at the start of the pass to 1.15 at its end.
  const double strength = 1.0 + 0.3 * (phase - 0.5);  // stronger towards the pole
  for (int i = 0; i < 3; ++i)
    f.magnetometer[i] = ToInt16(magnetic_[i] * strength + 3.0 * random_.normal());
  f.adcsState1 = adcsState1_;
  f.adcsState2 = adcsState2_;

  f.doppler = ToInt16(dopplerHz(phase) + 25.0 * random_.normal());
  f.rssi = ToInt16(
      std::clamp(-120.0 + rssiRiseDb_ * elevation(phase) + 1.2 * random_.normal(), -125.0, -90.0));
  f.powerReflected = ToInt16(11.0 + 1.5 * random_.normal());
  f.powerForward = ToInt16(500.0 + 8.0 * random_.normal());
  f.antennaStatus = antennaStatus_;
  f.adcsSoftwareId = 23;
  craft_.wheelRpm += 4.0 * random_.normal();
  f.wheelRpm = ToInt16(craft_.wheelRpm + 3.0 * random_.normal());
  f.rebootCounter = craft_.rebootCounter;
  f.gpsStatus = gpsStatus_;

  // The rest of the information field carries data that the decoder skips.
  for (auto& b : f.infoHead) b = random_.byte();
  for (auto& b : f.infoGap) b = random_.byte();
  return f;
}

// Every value field drawn uniformly over its raw range; the addresses and the
// tag stay those of the satellite, so that every frame is telemetry.
TelemetryFields PassBuilder::fullRangeRecord() {
  // Takes the 16 bits that remain after shifting next() right by 48.
  const auto word = [this] { return static_cast<std::uint16_t>(random_.next() >> 48); };
  const auto signedWord = [&word] { return static_cast<std::int16_t>(word()); };
  const auto signedByte = [this] { return static_cast<std::int8_t>(random_.byte()); };
  TelemetryFields f;
  // This leaves craft_ untouched, so in full-range mode the spacecraft's counters do not advance
  // through these records.
  f.packetCounter = word();
  f.commandCounter = word();
  f.status = random_.byte();
  for (auto& v : f.voltages) v = random_.byte();
  for (auto& v : f.currents) v = random_.byte();
  f.txCurrent = random_.byte();
  f.rxCurrent = random_.byte();
  for (auto& v : f.temperatures) v = signedByte();
  f.antennaRaw = word();
  for (auto& v : f.rfTemperatures) v = signedByte();
  for (auto& v : f.magnetometer) v = signedWord();
  f.adcsState1 = random_.byte();
  f.adcsState2 = random_.byte();
  f.doppler = signedWord();
  f.rssi = signedWord();
  f.powerReflected = signedWord();
  f.powerForward = signedWord();
  f.antennaStatus = word();
  f.inmsTemperature = signedByte();
  f.adcsSoftwareId = random_.byte();
  f.wheelRpm = signedWord();
  f.rebootCounter = random_.byte();
  f.gpsStatus = random_.byte();
  for (auto& b : f.infoHead) b = random_.byte();
  for (auto& b : f.infoGap) b = random_.byte();
  return f;
}

// Doppler shift at `phase`: from about +peak at the start of the pass to
// -peak at its end, steepest at closest approach.
double PassBuilder::dopplerHz(double phase) const {
  constexpr double kSharpness = 0.12;
  const double s = phase - closestApproach_;
  const double edge = 0.5 / std::sqrt(0.25 + kSharpness * kSharpness);
  // s / sqrt(s² + k²) is steepest where s is 0, and dividing by edge makes the result exactly
  // ±peak at s = ∓0.5. Example: with closest approach at 0.5, phase 0 gives +peak and phase 0.5
  // gives 0.
  return -dopplerPeakHz_ * s / std::sqrt(s * s + kSharpness * kSharpness) / edge;
}

// 0 at the horizon, 1 at closest approach: signals are strongest there.
double PassBuilder::elevation(double phase) const {
  const double s = phase - closestApproach_;
  // A parabola that is zero wherever phase lies 0.5 or more from closest approach. Example: s =
  // 0.25 gives 0.75.
  return std::max(0.0, 1.0 - 4.0 * s * s);
}

void PassBuilder::timestamp(std::int64_t ms, double phase, bool utc) {
  // Text as the station's logger writes it: time, then the tuned frequency
  // (Doppler corrected) and the received level, separated by ";".
  if (utc && plan_.binaryTimestamps) {
    frame_ = BinaryTimestampFrame(ms);
    AppendKissEncoded(out_, frame_);
    count(&GeneratedPass::timestampFrames);
    return;
  }
  std::string text;
  if (utc) {
    text = FormatUtcTime(ms) + " UTC";
  } else {
    // Adds two hours and labels the result CEST in place of UTC.
    text = FormatUtcTime(ms + 2 * 3600000) + " CEST";  // a logger left on local time
  }
  // Doppler is rounded to whole kHz. Example: +9800 Hz gives 437515, which is written as
  // "437.515".
  const long khz = kDownlinkKhz + Round(dopplerHz(phase) / 1000.0);
  text += ';';
  AppendDigits(text, khz / 1000, 1);
  text += '.';
  AppendDigits(text, khz % 1000, 3);
  text += " MHz;-";
  const long tenths =
      std::clamp(Round((125.0 - 20.0 * elevation(phase) + random_.normal()) * 10.0), 0L, 1500L);
  AppendDigits(text, tenths / 10, 1);
  text += '.';
  AppendDigits(text, tenths % 10, 1);
  text += " dBm";

  frame_ = TimestampFrame(text);
  AppendKissEncoded(out_, frame_);
  count(&GeneratedPass::timestampFrames);
}

void PassBuilder::otherStation(bool malformedEscapes) {
  const OtherStation& station =
      kOtherStations[random_.integer(0, static_cast<int>(std::size(kOtherStations)) - 1)];
  std::string info(station.info);
  if (info.empty())
    for (int i = random_.integer(20, 60); i > 0; --i)
      info.push_back(static_cast<char>(random_.byte()));
  frame_ = OtherStationFrame(station.source, station.destination, info);
  if (!malformedEscapes) {
    AppendKissEncoded(out_, frame_);
  } else {
    // A logger that forgot to escape: a lone FESC before an ordinary byte in
    // the middle, and a FESC as the frame's last raw byte.
    Bytes raw;
    AppendKissEncoded(raw, frame_);
    // Drops the closing FEND so that the stray FESC can go last, then puts the FEND back after it.
    raw.pop_back();
    raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2), {kFesc, 'A'});
    raw.push_back(kFesc);
    raw.push_back(kFend);
    out_.insert(out_.end(), raw.begin(), raw.end());
  }
  count(&GeneratedPass::otherFrames);
}

void PassBuilder::shortTelemetry(const TelemetryFields& fields) {
  frame_ = TelemetryFrame(fields);
  // Keeps 20 bytes up to one byte less than a full telemetry frame, so the frame is always too
  // short.
  frame_.resize(static_cast<std::size_t>(random_.integer(20, kTelemetryFrameLength - 1)));
  AppendKissEncoded(out_, frame_);
  count(&GeneratedPass::shortTelemetryFrames);
}

void PassBuilder::build() {
  drawPassConstants();
  // A negative record count gives an empty pass, without damage apart from the leading stray
  // bytes.
  const int records = std::max(0, plan_.records);
  const double intervalMs = plan_.secondsBetweenFrames * 1000.0;
  // Places of the damage within the pass.
  const int noUtcAt = records / 2, shortAfter = records / 3, brokenAfter = 2 * records / 3;
  if (plan_.damage) {
    // Logging began in the middle of a frame: its tail and closing FEND.
    for (int i = random_.integer(12, 40); i > 0; --i)
      out_.push_back(static_cast<std::uint8_t>(random_.integer(0x20, 0x7E)));
    out_.push_back(kFend);
  }
  bool otherSent = false;
  for (int i = 0; i < records; ++i) {
    // A single record sits at phase 0.5, the closest approach.
    const double phase = records > 1 ? static_cast<double>(i) / (records - 1) : 0.5;
    std::int64_t ms = plan_.startMs;
    // The first record lies exactly at startMs; each later one is shifted by up to ±10% of an
    // interval.
    if (i > 0) ms += Round(intervalMs * (i + random_.uniform(-0.1, 0.1)));
    const bool utc = !(plan_.damage && i == noUtcAt);
    timestamp(ms, phase, utc);

    const TelemetryFields fields =
        plan_.values == ValueSpread::FullRange ? fullRangeRecord() : nextRecord(phase);
    frame_ = TelemetryFrame(fields);
    AppendKissEncoded(out_, frame_);
    if (detail_ != nullptr) {
      detail_->records.push_back(fields);
      // The record without UTC gets an empty string, so rxTimes stays aligned index for index with
      // records.
      detail_->rxTimes.push_back(utc ? FormatUtcTime(ms) + " UTC" : std::string());
    }

    if (plan_.damage && i == shortAfter) {
      timestamp(ms + Round(intervalMs * 0.5), phase, true);
      // This uses nextRecord even in full-range mode, so craft_'s counters still advance here.
      shortTelemetry(nextRecord(phase));
    }
    if (plan_.damage && i == brokenAfter) otherStation(true);
    // Ensures that a damaged pass with at least one record holds a well-formed frame from another
    // station.
    const bool lastChance = plan_.damage && !otherSent && i == records - 1;
    if (lastChance || (plan_.otherStationChance > 0 && random_.chance(plan_.otherStationChance))) {
      otherStation(false);
      otherSent = true;
    }
  }
}

}  // namespace

bool IsValidStartTime(std::string_view text) {
  return ParseUtcTime(text).has_value();
}

GeneratedPass GeneratePassDetailed(const PassOptions& options) {
  PassPlan plan;
  // An unparsable start falls back to kDefaultStart, whose own parse is taken to succeed.
  plan.startMs = ParseUtcTime(options.start).value_or(*ParseUtcTime(kDefaultStart));
  plan.records = options.records;
  plan.secondsBetweenFrames = options.secondsBetweenFrames;
  plan.damage = options.noise;
  plan.binaryTimestamps = options.binaryTimestamps;
  // The noise option both damages the pass and lets 10% of records be followed by another
  // station's frame.
  plan.otherStationChance = options.noise ? 0.1 : 0.0;
  plan.values = options.values;

  Random random(options.seed);
  Spacecraft craft;
  craft.packetCounter = options.firstPacketCounter;
  // These draws come before every draw in the pass itself, so adding or reordering any of them
  // shifts every later value for the same seed.
  craft.commandCounter = static_cast<std::uint16_t>(random.integer(20, 400));
  craft.rebootCounter = static_cast<std::uint8_t>(random.integer(1, 12));
  craft.batteryVolt = random.uniform(7.5, 8.0);
  craft.wheelRpm = random.uniform(-2000, 2000);

  GeneratedPass pass;
  // About 200 bytes per record plus 1024 bytes of headroom, so that most passes need no
  // reallocation.
  pass.bytes.reserve(static_cast<std::size_t>(std::max(0, options.records)) * 200 + 1024);
  // Passing &pass lets the builder fill records, rxTimes and the frame counts next to pass.bytes.
  PassBuilder(random, craft, plan, pass.bytes, &pass).build();
  return pass;
}

Bytes GeneratePass(const PassOptions& options) {
  return std::move(GeneratePassDetailed(options).bytes);
}

// Returns the number of records generated, or 0 if opening, writing or closing the file fails.
// Bytes already in the file count toward minimumBytes: with 3 MB present and a 10 MB minimum,
// about 7 MB more is written.
std::uint64_t WriteLargeLog(const std::string& path, std::uint64_t minimumBytes,
                            std::uint32_t seed, ValueSpread values) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  // A failed ftell returns -1, which is taken as an empty file.
  const long existing = std::ftell(file);
  std::uint64_t size = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;

  Random random(seed ^ 0x51A7E11Full);
  Spacecraft craft;
  craft.packetCounter = static_cast<std::uint16_t>(random.integer(0, 65535));
  craft.commandCounter = static_cast<std::uint16_t>(random.integer(20, 400));
  craft.batteryVolt = 7.7;
  PassPlan plan;
  plan.startMs = *ParseUtcTime(kDefaultStart);
  plan.otherStationChance = 0.02;
  plan.values = values;

  // Passes are gathered into a few megabytes before each write.
  constexpr std::size_t kFlushBytes = 4 << 20;
  Bytes buffer;
  buffer.reserve(kFlushBytes + (64 << 10));
  std::uint64_t records = 0;
  bool ok = true;
  while (ok && size + buffer.size() < minimumBytes) {
    // Each pass has 40 to 80 records and no damage, because plan.damage stays false.
    plan.records = random.integer(40, 80);
    PassBuilder(random, craft, plan, buffer, nullptr).build();
    records += static_cast<std::uint64_t>(plan.records);
    // The next pass comes 1.5 to 6 hours later; the satellite kept counting.
    const double gapSeconds = random.uniform(1.5, 6.0) * 3600.0;
    const double passSeconds = plan.records * plan.secondsBetweenFrames;
    // Example: 60 records at 10 s make 600 s, so the next pass starts 600 s plus the gap later.
    plan.startMs += Round((passSeconds + gapSeconds) * 1000.0);
    craft.packetCounter =
        static_cast<std::uint16_t>(craft.packetCounter + Round(gapSeconds / 10.0));
    if (random.chance(0.02)) ++craft.rebootCounter;
    // Also flushes once the minimum is reached, so the last partly filled buffer is written before
    // the loop ends.
    if (buffer.size() >= kFlushBytes || size + buffer.size() >= minimumBytes) {
      ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
      size += buffer.size();
      buffer.clear();
    }
  }
  // The file is closed even after a failed write; any failure gives a result of 0, although data
  // may already have been appended.
  ok = std::fclose(file) == 0 && ok;
  return ok ? records : 0;
}

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Mode "wb" truncates any existing file, unlike WriteLargeLog, which appends.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace quorvex::loggen
