// The same telemetry, written in every format the archive reads, imports to
// the same frames and times.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_store.h"
#include "decoder/reception_time.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utc_time_cases.h"

namespace quorvex::archivetest {
namespace {

using archive::InputFormat;

// The observer names SatnogsExport gives stations 0, 1 and 2. Station i hears each frame 2000 × i
// ms after it was sent, so this array's order is also the order of reception that the
// station-order test expects for every frame.
constexpr const char* kStations[] = {"KB9JHU-EM69uf", "DK3WN-JO31nk", "OH2AAA-KP20"};

// The files one format case writes, in the order ImportFile is called on them: one path for a
// single log or export, one path per frame for the observation formats.
struct Written {
  std::vector<std::string> paths;
};

// Binary mode writes the text byte for byte, so CR LF and CR-only line ends, byte-order marks and
// raw escape bytes reach the file as the cases spell them.
std::string WriteText(const testsupport::TempFolder& folder, const std::string& name,
                      const std::string& text) {
  const std::string path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A SatNOGS DB export: newest first, CR LF; with observers, each frame heard
// by three stations 0, 2 and 4 seconds after it was sent, the second in
// lower-case hex.
std::string SatnogsExport(const std::vector<TimedFrame>& frames, bool withObservers) {
  // Each line keeps its reception time beside its text, so the lines can be sorted newest first
  // without parsing them again.
  struct Line {
    std::int64_t timeMs;
    std::string text;
  };
  std::vector<Line> lines;
  for (const TimedFrame& frame : frames) {
    for (int station = 0; station < (withObservers ? 3 : 1); ++station) {
      // Station 0 hears the frame at its own time, station 1 two seconds later and station 2 four
      // seconds later. Frames are ten seconds apart, so one frame's receptions never overlap the
      // next frame's.
      const std::int64_t time = frame.timeMs + station * 2000;
      // Stations 0 and 2 write upper-case hex and station 1 lower-case. All three lines must still
      // count as one frame, so the reader has to ignore the case of hex digits.
      std::string line = SecondsText(time) + "|" + Hex(frame.bytes, station != 1);
      // Observer fields: an observation number of 7000000 plus the station and that station's
      // name; without observers a line has only time and hex.
      if (withObservers) line += "|" + std::to_string(7000000 + station) + "|" + kStations[station];
      lines.push_back({time, line});
    }
  }
  // Sorting on time alone, descending, gives newest-first order; stable_sort keeps any lines with
  // equal times in the order they were written.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.timeMs > b.timeMs; });
  std::string text;
  // Every line, the last one too, ends in CR LF.
  for (const Line& line : lines) text += line.text + "\r\n";
  return text;
}

// One file format under test. The positional initialisers in kFormatCases follow the field order:
// name, write, receptionsPerFrame, stations, wholeSeconds, format, binaryTimestamps.
struct FormatCase {
  const char* name;
  // Writes the frames (and the pass they come from) into files.
  std::function<Written(const testsupport::TempFolder&, const loggen::GeneratedPass&,
                        const std::vector<TimedFrame>&)>
      write;
  // Receptions the archive should record for each frame, e.g. 3 for the three-station export,
  // giving 12 × 3 = 36 for the pass.
  std::uint64_t receptionsPerFrame;
  // Number of distinct stations the archive summary should list after the import.
  std::size_t stations;
  bool wholeSeconds = false;  // the format holds times to the second
  // Auto leaves the choice of reader to the import; a forced value picks it whatever the file's
  // name or extension.
  InputFormat format = InputFormat::Auto;
  // Passed to Pass, so the generator writes its timestamp frames in binary rather than as text.
  bool binaryTimestamps = false;
};

// Each writer gets the generated pass and its expected frames, and uses whichever one its format
// is built from.
const FormatCase kFormatCases[] = {
    {"kissTextTime",
     [](const auto& folder, const auto& pass, const auto&) {
       // The generator's KISS bytes are written unchanged. The two KISS cases differ only in
       // binaryTimestamps, so both timestamp encodings must give the same frames and times.
       return Written{{folder.write("pass.kss", pass.bytes)}};
     },
     1, 1},
    {"kissBinaryTime",
     [](const auto& folder, const auto& pass, const auto&) {
       return Written{{folder.write("pass.kss", pass.bytes)}};
     },
     1, 1, false, InputFormat::Auto, true},
    {"satnogsExport",
     [](const auto& folder, const auto&, const auto& frames) {
       // SecondsText drops the milliseconds, so this case sets wholeSeconds and the test cuts its
       // expected times to the second.
       return Written{{WriteText(folder, "export.csv", SatnogsExport(frames, false))}};
     },
     1, 1, true},
    {"satnogsExportThreeStations",
     [](const auto& folder, const auto&, const auto& frames) {
       return Written{{WriteText(folder, "export.csv", SatnogsExport(frames, true))}};
     },
     3, 3, true},
    {"satnogsExportForced",
     [](const auto& folder, const auto&, const auto& frames) {
       // The same three-station export under a .txt name with the format forced to SatnogsCsv, so
       // the reader comes from the options rather than the file name.
       return Written{{WriteText(folder, "export.txt", SatnogsExport(frames, true))}};
     },
     3, 3, true, InputFormat::SatnogsCsv},
    {"observationRaw",
     [](const auto& folder, const auto&, const auto& frames) {
       // One file per frame holding only the bare frame bytes. The name carries the time to the
       // second, e.g. "data_900_2023-05-01T12-00-00" for the first frame. The case expects 12
       // stations, one per file.
       Written written;
       for (std::size_t i = 0; i < frames.size(); ++i)
         written.paths.push_back(folder.write(
             "data_" + std::to_string(900 + i) + "_" + SecondsText(frames[i].timeMs, 'T', '-'),
             frames[i].bytes));
       return written;
     },
     1, 12, true},
    {"observationJson",
     [](const auto& folder, const auto&, const auto& frames) {
       // The name holds the observation's start; the time is the JSON's.
       Written written;
       // Every file name carries 11:59:00, one minute before the pass, and a distinct index. The
       // JSON's time has milliseconds, so the case keeps full times and the import must take the
       // JSON time over the name.
       for (std::size_t i = 0; i < frames.size(); ++i)
         written.paths.push_back(WriteText(
             folder, "data_4242_" + SecondsText(kPassStartMs - 60000, 'T', '-') + "_" +
                         std::to_string(i),
             "{\"pdu\": \"" + Base64(frames[i].bytes) + "\", \"time\": \"" +
                 SecondsText(frames[i].timeMs, 'T') + MillisecondsText(frames[i].timeMs) +
                 "Z\", \"observer\": \"X\"}\n"));
       return written;
     },
     1, 1},
    {"hexText",
     [](const auto& folder, const auto&, const auto& frames) {
       // Lines such as "2023-05-01 12:00:00.000 | len: N | A2 A2 ...": spaced upper-case hex, with
       // a length that must match the byte count.
       std::string text;
       for (const TimedFrame& frame : frames)
         text += SecondsText(frame.timeMs) + MillisecondsText(frame.timeMs) +
                 " | len: " + std::to_string(frame.bytes.size()) +
                 " | " + Hex(frame.bytes, true, true) + "\n";
       return Written{{WriteText(folder, "frames.txt", text)}};
     },
     1, 1},
};

class ImportFormatTest : public testing::TestWithParam<FormatCase> {};

// Imports the same files twice into one archive file and checks frames, times, counts and stations
// after each round.
TEST_P(ImportFormatTest, importsTheSameFramesAndTimesOnceAndAgainAddsNothing) {
  const FormatCase& c = GetParam();
  testsupport::TempFolder folder;
  // Twelve records, so each case works on twelve frames ten seconds apart.
  const loggen::GeneratedPass pass = Pass(12, c.binaryTimestamps);
  std::vector<TimedFrame> expected = Expected(pass);
  // Files are written before the expected times are cut to the second, so writers that keep
  // milliseconds get the full times.
  const Written written = c.write(folder, pass, expected);
  if (c.wholeSeconds)
    for (TimedFrame& frame : expected) frame.timeMs -= frame.timeMs % 1000;
  const std::string path = folder / "archive.db";

  archive::ImportOptions options;
  options.format = c.format;
  // The second round opens the archive file again, so it also shows that the first round's frames
  // were saved.
  for (int round = 0; round < 2; ++round) {
    auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
    // Counts are summed over all the files; the per-frame observation formats give one result per
    // file.
    archive::AddCounts counts;
    for (const std::string& file : written.paths) {
      const archive::FileImport result = archive::ImportFile(*store, file, options);
      EXPECT_EQ(result.error, "") << file;
      EXPECT_EQ(result.badCount, 0u) << result.badText();
      counts.add(result.counts);
    }
    // Expected receptions for the whole pass, e.g. 12 frames × 3 receptions = 36.
    const std::uint64_t receptions = expected.size() * c.receptionsPerFrame;
    // The first import adds every frame and reception. The second must add nothing and count each
    // reception as a duplicate, e.g. 36 duplicates for the three-station export.
    if (round == 0) {
      EXPECT_EQ(counts.newFrames, expected.size());
      EXPECT_EQ(counts.newReceptions, receptions);
      EXPECT_EQ(counts.duplicates, 0u);
    } else {
      EXPECT_EQ(counts.newFrames, 0u) << "importing again added frames";
      EXPECT_EQ(counts.newReceptions, 0u);
      EXPECT_EQ(counts.duplicates, receptions);
    }
    // Both rounds must leave the same frames and times, in time order.
    EXPECT_EQ(ArchivedFrames(*store), expected);
    const archive::ArchiveSummary summary = store->summary();
    EXPECT_EQ(summary.receptions, receptions);
    EXPECT_EQ(summary.stations.size(), c.stations);
  }
}

// Test names are built from each case's name, so case names must stay unique and made only of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(EveryFormat, ImportFormatTest, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The export is newest first, so within each frame the file lists station 2 before 1 and 0. The
// archive must list stations by reception time, not by file order.
TEST(ImportFormatTest, stationsAreTheObserversInOrderOfReception) {
  testsupport::TempFolder folder;
  const std::vector<TimedFrame> expected = Expected(Pass(3));
  const std::string file = WriteText(folder, "export.csv", SatnogsExport(expected, true));
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  // Default options: the format is chosen from the file.
  archive::ImportFile(*store, file, {});
  std::vector<std::vector<std::string>> stations;
  store->forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& frame) {
    stations.emplace_back(frame.stations.begin(), frame.stations.end());
    return true;
  });
  const std::vector<std::string> inOrder(std::begin(kStations), std::end(kStations));
  // All three frames must carry the same list, in kStations order.
  EXPECT_EQ(stations, std::vector<std::vector<std::string>>(3, inOrder));
}

// A time range includes both ends: from frames[1] to frames[3] returns frames 1, 2 and 3.
TEST(ImportFormatTest, timeRangeTakesBothEnds) {
  testsupport::TempFolder folder;
  const loggen::GeneratedPass pass = Pass(6);
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  archive::ImportFile(*store, folder.write("p.kss", pass.bytes), {});
  std::vector<std::int64_t> times;
  const std::vector<TimedFrame> frames = Expected(pass);
  store->forEachTelemetryFrame({frames[1].timeMs, frames[3].timeMs},
                               [&](const archive::ArchivedFrame& frame) {
                                 times.push_back(frame.timeMs);
                                 return true;
                               });
  EXPECT_EQ(times,
            (std::vector<std::int64_t>{frames[1].timeMs, frames[2].timeMs, frames[3].timeMs}));
}

// A part of a KISS log, from where a timestamp frame begins up to a byte,
// as follow catches up from its recording: exactly the frames of that part,
// at their times.
TEST(ImportFormatTest, partOfAKissLogGivesTheFramesWithinIt) {
  testsupport::TempFolder folder;
  const std::vector<TimedFrame> frames = Expected(Pass(3));
  loggen::Bytes log;
  // Each offset is taken before the frame's timestamp frame is appended, so it points at that
  // timestamp frame's first byte.
  std::vector<std::uint64_t> starts;  // where each frame's timestamp frame begins
  for (const TimedFrame& frame : frames) {
    starts.push_back(log.size());
    // The reception time is written by the decoder's FormatReceptionTime, followed by a semicolon.
    loggen::AppendKissEncoded(log, loggen::TimestampFrame(FormatReceptionTime(frame.timeMs) + ";"));
    // The 0x00 command byte is put back in front of the bytes, because TimedFrame holds the AX.25
    // bytes without it.
    loggen::Bytes data = {0x00};
    data.insert(data.end(), frame.bytes.begin(), frame.bytes.end());
    loggen::AppendKissEncoded(log, data);
  }
  const std::string path = folder.write("rec.kss", log);
  // Byte ranges and the frames each should yield. A range that ends where the next timestamp frame
  // begins holds only the frame before it. UINT64_MAX reads to the end. An empty range, or one
  // starting at the end of the log, yields nothing.
  const struct {
    std::uint64_t from, to;
    std::vector<std::size_t> frames;
  } cases[] = {
      {starts[1], starts[2], {1}},
      {starts[1], UINT64_MAX, {1, 2}},
      {0, starts[1], {0}},
      {starts[2], log.size(), {2}},
      {starts[1], starts[1], {}},
      {log.size(), UINT64_MAX, {}},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    // Each row gets its own archive file, so the frames of one row never show in another.
    auto store = archive::OpenSqliteArchive(folder / ("part" + std::to_string(row) + ".db"),
                                            archive::OpenMode::ReadWriteCreate);
    archive::ImportOptions options;
    // The format is forced to KISS; the byte range is meant for a KISS log read from where a
    // timestamp frame begins.
    options.format = InputFormat::Kiss;
    options.fromByte = cases[row].from;
    options.toByte = cases[row].to;
    const archive::FileImport result = archive::ImportFile(*store, path, options);
    EXPECT_EQ(result.error, "") << row;
    EXPECT_EQ(result.badCount, 0u) << row << ": " << result.badText();
    std::vector<TimedFrame> expected;
    for (const std::size_t i : cases[row].frames) expected.push_back(frames[i]);
    EXPECT_EQ(ArchivedFrames(*store), expected) << row;
  }
}

// A stop asked for ends a KISS log between frames: the frames before it
// archived, none after it, and the import told it stopped.
TEST(ImportFormatTest, aStopEndsAKissLogBetweenFrames) {
  testsupport::TempFolder folder;
  const loggen::GeneratedPass pass = Pass(6);
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  archive::ImportOptions options;
  int asked = 0;
  // Asked before the log and before each frame, a telemetry frame following
  // each timestamp frame: the stop comes before the third timestamp frame.
  options.stopRequested = [&] { return ++asked > 5; };
  const archive::FileImport result =
      archive::ImportFile(*store, folder.write("p.kss", pass.bytes), options);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.stopped);
  const std::vector<TimedFrame> frames = Expected(pass);
  // Only the two frames completed before the stop are archived.
  EXPECT_EQ(ArchivedFrames(*store), std::vector<TimedFrame>(frames.begin(), frames.begin() + 2));
}

// Two receptions of one frame's bytes, `apartMs` apart, with a window of
// `windowMs`: one frame or two.
struct WindowCase {
  const char* name;
  std::int64_t windowMs;
  std::int64_t apartMs;
  std::uint64_t frames;
};

// Two receptions exactly a window apart are still one frame; one millisecond more makes two. A
// zero window joins only receptions at the same millisecond.
const WindowCase kWindowCases[] = {
    {"sameTime", 30000, 0, 1},
    {"justInside", 30000, 29999, 1},
    {"atTheEdge", 30000, 30000, 1},
    {"justOutside", 30000, 30001, 2},
    {"farApart", 30000, 86400000, 2},
    {"zeroWindowSameTime", 0, 0, 1},
    {"zeroWindowOneMillisecond", 0, 1, 2},
    {"wideWindow", 600000, 600000, 1},
};

class WindowRuleTest : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowRuleTest, receptionsWithinTheWindowAreOneFrameTimedByTheEarliest) {
  const WindowCase& c = GetParam();
  testsupport::TempFolder folder;
  // A single frame; its own time from Expected is not used, since both lines set their times here.
  const TimedFrame frame = Expected(Pass(1))[0];
  // Later reception first, as a newest-first export has it.
  const std::string text = "2023-05-01 12:00:00.000 | len: " +
                           std::to_string(frame.bytes.size()) + " | " + Hex(frame.bytes, true) +
                           "\n";
  const std::int64_t laterMs = kPassStartMs + c.apartMs;
  const std::string later = SecondsText(laterMs) + MillisecondsText(laterMs) + " | len: " +
                            std::to_string(frame.bytes.size()) + " | " + Hex(frame.bytes, true) +
                            "\n";
  // Later line first, so the earliest reception is not simply the first one read.
  const std::string file = WriteText(folder, "frames.txt", later + text);
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  archive::ImportOptions options;
  options.windowMs = c.windowMs;
  const archive::FileImport result = archive::ImportFile(*store, file, options);
  EXPECT_EQ(result.counts.newFrames, c.frames);
  // With apartMs 0 the two lines are identical, so the second is a duplicate rather than a new
  // reception.
  EXPECT_EQ(result.counts.newReceptions, c.apartMs == 0 ? 1u : 2u);
  const std::vector<TimedFrame> frames = ArchivedFrames(*store);
  ASSERT_EQ(frames.size(), c.frames);
  // ArchivedFrames returns time order, so frames[0] is the earliest frame; when the two receptions
  // are joined, that frame takes the earlier line's time.
  EXPECT_EQ(frames[0].timeMs, kPassStartMs) << "the frame's time is its earliest reception";
}

INSTANTIATE_TEST_SUITE_P(Edges, WindowRuleTest, testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files with bad lines among good ones: every bad line counted and named,
// escaped, nothing of it archived; the good lines archived.
struct BadCase {
  const char* name;
  const char* fileName;
  std::string text;
  // Expected bad count; good is the expected number of new frames archived from the good lines.
  std::uint64_t bad;
  std::uint64_t good;
  // A text that must appear in the first bad entry, in its "where" part or its "why" part.
  const char* firstReason;
  InputFormat format = InputFormat::Auto;
};

// A KISS log: a text timestamp frame of `time`, then a data frame of port 0
// holding `ax25` (escaped as KISS escapes it) or, with `raw`, those bytes
// between FENDs as they stand.
std::string KissLog(const std::string& time, const std::vector<std::uint8_t>& ax25,
                    bool raw = false) {
  loggen::Bytes log;
  loggen::AppendKissEncoded(log, loggen::TimestampFrame(time + ";"));
  // With raw, the bytes go between FENDs unescaped, so a lone 0xDB can stand in the data to make a
  // broken escape.
  if (raw) {
    log.push_back(0xC0);
    log.push_back(0x00);
    log.insert(log.end(), ax25.begin(), ax25.end());
    log.push_back(0xC0);
  } else {
    loggen::Bytes data = {0x00};
    data.insert(data.end(), ax25.begin(), ax25.end());
    loggen::AppendKissEncoded(log, data);
  }
  // The KISS bytes are returned as a std::string, so WriteText can write them unchanged.
  return {log.begin(), log.end()};
}

std::string ExportLine(const std::string& time, std::size_t bytes) {
  // A line whose hex is `bytes` times "AA", with observation 1 and station "A-B"; e.g. 65537 bytes
  // become 131074 'A' characters.
  return time + "|" + std::string(2 * bytes, 'A') + "|1|A-B\n";
}

// A hex text line of three bytes whose "len" field matches.
std::string HexLine(const std::string& time) { return time + " | len: 3 | A2 A2 A2\n"; }

// One real telemetry frame at a whole second, in CR LF. It is the good line in most rows; when it
// appears twice, the second is just another reception of the same frame.
std::string GoodExportLine() {
  return "2023-05-01 12:00:00|" + Hex(Expected(Pass(1))[0].bytes, true) + "|1|A-B\r\n";
}

// yearsAtTheirEdges: 2200-01-01 is refused while 2199-12-31 23:59:59 and 1970-01-01 are kept.
// offsetPastTheLastYear: 23:00-01:00 is 2200-01-01 00:00 UTC and is refused, while +01:00 gives
// 22:00 UTC and is kept. offsetBeforeTheFirstYear: 00:30+01:00 is 1969-12-31 23:30 UTC and is
// refused, while -01:00 gives 01:30 UTC and is kept.
const BadCase kBadCases[] = {
    {"oddHexDigits", "e.csv", "2023-05-01 12:00:01|A2A\r\n" + GoodExportLine(), 1, 1, "not hex"},
    {"notHex", "e.csv", GoodExportLine() + "2023-05-01 12:00:01|A2ZZ\r\n", 1, 1, "not hex"},
    {"noDate", "e.csv", GoodExportLine() + "2023-02-30 12:00:01|A2A2\r\n", 1, 1, "no time"},
    {"threeFields", "e.csv", GoodExportLine() + "2023-05-01 12:00:01|A2A2|7\r\n", 1, 1, "not"},
    {"escapeBytes", "e.csv", GoodExportLine() + "2023-05-01 12:00:01|\x1b[2J\r\n", 1, 1,
     "\\x1b[2J"},
    {"tooLong", "e.csv", GoodExportLine() + ExportLine("2023-05-01 12:00:01", 65537), 1, 1,
     "65537 bytes, longer than the 65536 bytes a frame may have"},
    {"tooShort", "e.csv", GoodExportLine() + ExportLine("2023-05-01 12:00:01", 2), 1, 1,
     "2 bytes, fewer than the 3 bytes a frame has at least"},
    {"lineTooLong", "e.csv", GoodExportLine() + std::string(270000, '2') + "\n" + GoodExportLine(),
     1, 1, "longer than 262144 bytes"},
    {"yearZero", "e.csv", ExportLine("0000-01-01 00:00:00", 3) + GoodExportLine(), 1, 1,
     "time \"0000-01-01 00:00:00\" outside the years 1970 to 2199"},
    {"year9999", "e.csv", GoodExportLine() + ExportLine("9999-12-31 23:59:59", 3), 1, 1,
     "outside the years 1970 to 2199"},
    {"year1969", "e.csv", ExportLine("1969-12-31 23:59:59", 3) + GoodExportLine(), 1, 1,
     "outside the years 1970 to 2199"},
    {"yearsAtTheirEdges", "e.csv",
     ExportLine("2200-01-01 00:00:00", 3) + ExportLine("2199-12-31 23:59:59", 3) +
         ExportLine("1970-01-01 00:00:00", 4),
     1, 2, "outside the years 1970 to 2199"},
    {"offsetPastTheLastYear", "h.txt",
     HexLine("2199-12-31 23:00:00-01:00") + HexLine("2199-12-31 23:00:00+01:00"), 1, 1,
     "outside the years"},
    {"offsetBeforeTheFirstYear", "h.txt",
     HexLine("1970-01-01 00:30:00+01:00") + HexLine("1970-01-01 00:30:00-01:00"), 1, 1,
     "outside the years"},
    {"hexOfOneByte", "h.txt", "A2\n", 1, 0, "1 byte, fewer than the 3 bytes"},
    {"jsonTimeOutOfRange", "data_12_2023-05-01T12-00-00",
     "{\"pdu\": \"oqKi\", \"time\": \"9999-01-01T00:00:00Z\"}", 1, 0, "outside the years"},
    {"observationNameOutOfRange", "data_12_9999-05-01T12-00-00", "\xA2\xA2\xA2", 1, 0,
     "time in its name outside the years 1970 to 2199"},
    {"kissTimeOutOfRange", "k.kss", KissLog("9999-01-01 00:00:00.000 UTC", {0xA2, 0xA2, 0xA2}),
     1, 0, "reception time \"9999-01-01 00:00:00.000 UTC\" outside the years 1970 to 2199"},
    {"kissBrokenEscape", "k.kss", KissLog("2023-05-01 12:00:00.000 UTC", {0xDB}, true), 1, 0,
     "1 byte, fewer than the 3 bytes"},
    {"kissBrokenEscapeAndAByte", "k.kss",
     KissLog("2023-05-01 12:00:00.000 UTC", {0xDB, 0x41}, true), 1, 0, "2 bytes, fewer"},
    {"kissTooLong", "k.kss",
     KissLog("2023-05-01 12:00:00.000 UTC", std::vector<std::uint8_t>(65537, 0xC0)), 1, 0,
     "65537 bytes, longer than the 65536 bytes a frame may have"},
    {"kissForcedOnText", "e.csv", GoodExportLine(), 1, 0, "no KISS frame in it",
     InputFormat::Kiss},
    {"kissForcedOnEmpty", "e.kss", "", 1, 0, "empty", InputFormat::Kiss},
    {"exportForcedOnEmpty", "e.csv", "", 1, 0, "empty", InputFormat::SatnogsCsv},
    {"hexForcedOnBlankLines", "h.txt", "\r\n \n\r", 1, 0, "only blank lines", InputFormat::Hex},
    {"exportForcedWithAByteOrderMark", "e.txt", "\xEF\xBB\xBF" "2023-05-01 12:00:01|A2ZZ\r\n",
     1, 0, "not hex bytes: \"A2ZZ\"", InputFormat::SatnogsCsv},
    {"crOnlyLinesOneBad", "h.txt", HexLine("2023-05-01 12:00:00") + "A2A2\r" + "A2A2A2\r", 1, 2,
     "line 2 "},
    {"hexWrongLength", "h.txt", "2023-05-01 12:00:00 | len: 4 | A2A2A2\n", 1, 0, "length"},
    {"jsonWithoutPdu", "data_12_2023-05-01T12-00-00", "{\"time\": \"2023-05-01T12:00:00Z\"}", 1,
     0, "no \"pdu\""},
    {"jsonBadBase64", "data_12_2023-05-01T12-00-00", "{\"pdu\": \"@@@@\"}", 1, 0, "not base64"},
    {"jsonCut", "data_12_2023-05-01T12-00-00", "{\"pdu\": \"QUJD", 1, 0, "not a JSON object"},
    {"unknownFormat", "x.bin", "hello world\n", 1, 0, "not a format"},
    {"kissWithoutTime", "k.kss", std::string("\xC0\x00\xA2\xA2\xA2\xC0", 6), 1, 0,
     "no reception time"},
};

class BadInputTest : public testing::TestWithParam<BadCase> {};

// Each bad input must be counted, named with a reason, printed without raw control bytes and never
// stored, while the good lines are stored.
TEST_P(BadInputTest, isCountedNamedAndNeverArchived) {
  const BadCase& c = GetParam();
  testsupport::TempFolder folder;
  const std::string file = WriteText(folder, c.fileName, c.text);
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  archive::ImportOptions options;
  options.format = c.format;
  const archive::FileImport result = archive::ImportFile(*store, file, options);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.badCount, c.bad) << result.badText();
  EXPECT_EQ(result.counts.newFrames, c.good);
  // Each entry of badNamed is a (where, why) pair. The test needs at least one to read the first
  // reason.
  ASSERT_FALSE(result.badNamed.empty());
  const std::string named = result.badNamed[0].first + " " + result.badNamed[0].second;
  EXPECT_NE(named.find(c.firstReason), std::string::npos) << result.badText();
  // A raw ESC must not reach badText; the escapeBytes row expects it written out as "\x1b[2J".
  EXPECT_EQ(result.badText().find('\x1b'), std::string::npos);
  // The archive holds only the good lines' frames.
  EXPECT_EQ(store->summary().frames, c.good);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BadInputTest, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data frame refused for its length is told at the byte where it begins,
// also when it is longer than the pieces the log is read in.
TEST(ImportFileTest, aRefusedFrameIsToldWhereItBegins) {
  testsupport::TempFolder folder;
  const std::string time = "2023-05-01 12:00:00.000 UTC";
  // The offset is taken from a log with an empty data frame, two bytes before its end. The bytes
  // ahead of the data do not depend on the data's length, so the same offset holds for both
  // lengths below.
  const std::string frameAt = std::to_string(KissLog(time, {}).size() - 2);
  // The data is all 0xC0, which KISS escapes, so the encoded frame is longer than its decoded
  // length. The 3 MiB frame reaches past the pieces the log is read in.
  for (const std::size_t length : {std::size_t{70000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(length);
    const std::string file =
        WriteText(folder, "k.kss", KissLog(time, std::vector<std::uint8_t>(length, 0xC0)));
    auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
    const archive::FileImport result = archive::ImportFile(*store, file, {});
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.badNamed.size(), 1u);
    EXPECT_EQ(result.badNamed[0].first, "frame at byte " + frameAt);
    EXPECT_EQ(result.badNamed[0].second,
              std::to_string(length) + " bytes, longer than the 65536 bytes a frame may have");
  }
}

// Every frame of an archive file, of any kind, in time order, read with
// SQLite itself.
std::vector<TimedFrame> EveryFrame(const std::string& path) {
  // Reads the frame table directly with SQLite, frames of every kind and not only telemetry,
  // without going through ArchiveStore.
  std::vector<TimedFrame> frames;
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; a failure is reported and the function goes on.
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT bytes, time FROM frame ORDER BY time", -1, &statement,
                               nullptr),
            SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
    frames.push_back({{bytes, bytes + sqlite3_column_bytes(statement, 0)},
                      sqlite3_column_int64(statement, 1)});
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return frames;
}

// A KISS log's timestamp text of another form than the program's: the frame
// behind it is archived at the one time the table gives that text (as the
// decoder reads it for the plot and push), or refused as bad when the text
// stands for no time or for one outside the archive's years.
TEST(ImportFileTest, kissTimestampTextsGiveTheTimeOfTheTableWithinTheArchivesYears) {
  // The accepted span: from 1970-01-01 00:00 UTC up to, but not including, 2200-01-01.
  const std::int64_t first = testsupport::MillisecondsOf({1970, 1, 1});
  const std::int64_t end = testsupport::MillisecondsOf({2200, 1, 1});
  testsupport::TempFolder folder;
  for (const testsupport::TimestampText& c : testsupport::kTimestampTexts) {
    SCOPED_TRACE(c.text);
    const std::string file = WriteText(folder, "k.kss", KissLog(c.text, {0xA2, 0xA2, 0xA2}));
    const std::string path = folder / "a.db";
    // Each text starts from an empty archive, so frames left from an earlier text cannot be
    // counted.
    std::filesystem::remove(path);
    auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
    const archive::FileImport result = archive::ImportFile(*store, file, {});
    // The store is closed before EveryFrame opens the same file with SQLite.
    store.reset();
    // A case without a UTC value is a text that stands for no time, and the import should say it
    // is not understood.
    const std::optional<std::int64_t> ms =
        c.utc ? std::optional<std::int64_t>(testsupport::MillisecondsOf(*c.utc)) : std::nullopt;
    if (ms && *ms >= first && *ms < end) {
      EXPECT_EQ(result.badCount, 0u) << result.badText();
      const std::vector<TimedFrame> frames = EveryFrame(path);
      EXPECT_EQ(frames.size(), 1u);
      if (!frames.empty()) {
        EXPECT_EQ(frames[0].timeMs, *ms);
      }
    } else {
      EXPECT_EQ(result.badCount, 1u);
      EXPECT_EQ(result.counts.newFrames, 0u);
      EXPECT_NE(result.badText().find(ms ? "outside the years 1970 to 2199" : "not understood"),
                std::string::npos)
          << result.badText();
    }
  }
}

// Frames as a real SatNOGS export holds them: of 3 to 1,021 bytes, the
// lengths about the decoder's 512 among them, any byte values (FEND and FESC
// too), each at a whole second of its own; with `limit`, one of the longest
// length the archive keeps too.
std::vector<TimedFrame> RealFrames(bool limit) {
  // Fixed lengths cover the smallest frame, the lengths about 512 and the top of the range. The
  // seed 29 gives the same frames on every run; 3 + random() % 1019 fills the list to 60 lengths
  // within 3 to 1021.
  std::vector<std::size_t> lengths = {3, 4, 108, 511, 512, 513, 1020, 1021};
  std::mt19937 random(29);
  while (lengths.size() < 60) lengths.push_back(3 + random() % 1019);
  // 64 × 1024 = 65536, the longest frame kept; the bad cases show 65537 refused.
  if (limit) lengths.push_back(64 * 1024);
  std::vector<TimedFrame> frames;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    TimedFrame frame;
    // Random bytes include 0xC0 and 0xDB, so the KISS case's escaping and unescaping is exercised.
    for (std::size_t b = 0; b < lengths[i]; ++b)
      frame.bytes.push_back(static_cast<std::uint8_t>(random()));
    // 7000 ms steps from a whole-second start keep every frame on a distinct whole second, so
    // formats without milliseconds still store the exact times.
    frame.timeMs = kPassStartMs + static_cast<std::int64_t>(i) * 7000;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// A SatNOGS DB export of the frames, newest first, each line ended by `end`,
// behind a byte-order mark when `mark`.
std::string RealExport(const std::vector<TimedFrame>& frames, const std::string& end, bool mark) {
  std::string text = mark ? "\xEF\xBB\xBF" : "";
  // Reverse order writes the newest frame first; its observation number is 8000000 plus its place
  // from the newest.
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
    text += SecondsText(frame->timeMs) + "|" + Hex(frame->bytes, true) + "|" +
            std::to_string(8000000 + (frame - frames.rbegin())) + "|DK3WN-JO31nk" + end;
  return text;
}

struct WholeCase {
  const char* name;
  std::function<Written(const testsupport::TempFolder&, const std::vector<TimedFrame>&)> write;
  InputFormat format = InputFormat::Auto;
};

// Writes the frames as RealExport does to the file `name`.
auto ExportWriter(const char* name, const char* end, bool mark) {
  // The lambda copies the name, line end and mark by value, so the writer keeps them after
  // ExportWriter returns; the two pointers are string literals.
  return [=](const testsupport::TempFolder& folder, const std::vector<TimedFrame>& frames) {
    return Written{{WriteText(folder, name, RealExport(frames, end, mark))}};
  };
}

const WholeCase kWholeCases[] = {
    {"satnogsExportLf", ExportWriter("export.csv", "\n", false)},
    {"satnogsExportMarkCrLf", ExportWriter("export.csv", "\r\n", true)},
    {"satnogsExportCrOnly", ExportWriter("export.csv", "\r", false)},
    {"satnogsExportMarkCrLfForced", ExportWriter("export.txt", "\r\n", true),
     InputFormat::SatnogsCsv},
    {"kiss",
     [](const auto& folder, const auto& frames) {
       // Text timestamps with ".000 UTC" appended to the whole-second time.
       std::string log;
       for (const TimedFrame& frame : frames)
         log += KissLog(SecondsText(frame.timeMs) + ".000 UTC", frame.bytes);
       return Written{{WriteText(folder, "pass.kss", log)}};
     }},
    {"hexTextMarkCr",
     [](const auto& folder, const auto& frames) {
       // Byte-order mark, lower-case spaced hex and CR-only line ends, all in one file.
       std::string text = "\xEF\xBB\xBF";
       for (const TimedFrame& frame : frames)
         text += SecondsText(frame.timeMs) + " | len: " + std::to_string(frame.bytes.size()) +
                 " | " + Hex(frame.bytes, false, true) + "\r";
       return Written{{WriteText(folder, "frames.txt", text)}};
     }},
    {"observationRaw",
     [](const auto& folder, const auto& frames) {
       Written written;
       for (std::size_t i = 0; i < frames.size(); ++i)
         written.paths.push_back(folder.write(
             "data_" + std::to_string(900 + i) + "_" + SecondsText(frames[i].timeMs, 'T', '-'),
             frames[i].bytes));
       return written;
     }},
    {"observationJsonMark",
     [](const auto& folder, const auto& frames) {
       // Byte-order mark and CR LF around the JSON. Its time has no milliseconds, which these
       // whole-second frames do not need.
       Written written;
       for (std::size_t i = 0; i < frames.size(); ++i)
         written.paths.push_back(WriteText(
             folder, "data_4242_" + SecondsText(kPassStartMs - 60000, 'T', '-') + "_" +
                         std::to_string(i),
             "\xEF\xBB\xBF{\"pdu\": \"" + Base64(frames[i].bytes) + "\", \"time\": \"" +
                 SecondsText(frames[i].timeMs, 'T') + "Z\"}\r\n"));
       return written;
     }},
};

class WholeFrameTest : public testing::TestWithParam<WholeCase> {};

// Real data's frames, through every reader: each one archived whole, its
// bytes and time as written, nothing bad; so are frames of the longest
// length the archive keeps.
TEST_P(WholeFrameTest, everyFrameIsArchivedWhole) {
  const WholeCase& c = GetParam();
  // The second pass adds the 65536-byte frame, to show the longest kept length passes through
  // every reader.
  for (const bool limit : {false, true}) {
    // A fresh folder for each pass, so the second pass does not import into the first pass's
    // archive.
    testsupport::TempFolder folder;
    const std::vector<TimedFrame> frames = RealFrames(limit);
    const Written written = c.write(folder, frames);
    const std::string path = folder / "archive.db";
    {
      auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
      archive::ImportOptions options;
      options.format = c.format;
      for (const std::string& file : written.paths) {
        const archive::FileImport result = archive::ImportFile(*store, file, options);
        EXPECT_EQ(result.error, "") << file;
        EXPECT_EQ(result.badCount, 0u) << result.badText();
      }
    }
    const std::vector<TimedFrame> archived = EveryFrame(path);
    EXPECT_EQ(archived.size(), frames.size()) << "limit " << limit;
    // EXPECT_TRUE avoids printing 60 or more frames of bytes when they differ.
    EXPECT_TRUE(archived == frames) << "limit " << limit << ": the frames differ";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, WholeFrameTest, testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A CR LF whose CR is the last byte of one read of the line reader's buffer
// (512 KiB) and its LF the first of the next is one line end: the lines
// behind it keep their numbers.
TEST(ImportFileTest, aCrLfAcrossTwoReadsIsOneLineEnd) {
  testsupport::TempFolder folder;
  // Lines after the first are 8 bytes and start at byte 9, so line k's CR is at 9 + 8k + 6. For k
  // = 65534, the last of the 65535 lines, that is byte 524287, the final byte of the first 512 KiB
  // read; its LF is the next read's first byte.
  std::string text = "A2A2A2A2\n";  // 9 bytes, then lines of 8: a CR at byte 524287
  const std::size_t lines = (512 * 1024 - text.size()) / 8 + 1;
  for (std::size_t i = 0; i < lines; ++i) text += "A2A2A2\r\n";
  ASSERT_EQ(text[512 * 1024 - 1], '\r');
  // The bad line's number is 1 + 65535 + 1 = 65537, which is lines + 2.
  text += "ZZ\r\n";
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  const archive::FileImport result =
      archive::ImportFile(*store, WriteText(folder, "h.txt", text), {});
  // A CR and LF split between reads and counted as two line ends would give the bad line a higher
  // number.
  EXPECT_EQ(result.badText(),
            "1 bad: line " + std::to_string(lines + 2) + " (not hex bytes: \"ZZ\")");
}

// A raw observation file too long for a frame is named with its whole
// size, not the part of it that was read.
TEST(ImportFileTest, aLongObservationFileIsNamedWithItsSize) {
  testsupport::TempFolder folder;
  const std::string file = folder / "data_12_2023-05-01T12-00-00";
  // Two bytes of content; resize_file then pads the file to 20 << 20 = 20971520 bytes, the size
  // the message must state.
  std::ofstream(file) << "\xA2\xA2";
  std::filesystem::resize_file(file, 20u << 20);
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  const archive::FileImport result = archive::ImportFile(*store, file, {});
  EXPECT_EQ(result.badText(),
            "1 bad: file (20971520 bytes, longer than the 65536 bytes a frame may have)");
}

// A JSON observation takes the strings of its own members, in the order
// they stand: nested objects and arrays with members of the same names are
// passed over, escapes are read, a name given twice counts as given last
// (and each of its times must hold), and nothing may follow the object.
TEST(ImportFileTest, aJsonObservationTakesTheStringsOfItsOwnMembers) {
  const std::int64_t named = kPassStartMs;          // the time in the file's name
  const std::int64_t inside = kPassStartMs + 1500;  // 2023-05-01 12:00:01.5 UTC
  struct Case {
    const char* json;
    std::vector<std::uint8_t> frame;  // nothing: one bad file, for `reason`
    std::int64_t timeMs;
    const char* reason;
  };
  // clang-format off
  const Case kCases[] = {
    {R"({"meta": {"pdu": "@@@@", "time": "x"}, "pdu": "oqKi", "n": [1, {"x": "}"}], "time": "2023-05-01T12:00:01.500Z"})",
     {0xA2, 0xA2, 0xA2}, inside, ""},
    {R"({"pdu": "\/\/\/\/", "note": "a \"quoted\" \\ text"})",      {0xFF, 0xFF, 0xFF}, named, ""},
    {R"({"pdu": "oqKi", "pdu": "////"})",                             {0xFF, 0xFF, 0xFF}, named, ""},
    {R"({"pdu": "oqKi", "pdu": 5})",                                  {0xA2, 0xA2, 0xA2}, named, ""},
    {R"({"pdu": 5, "time": "2023-05-01T12:00:01Z"})",                 {}, 0, "no \"pdu\""},
    {R"({"pdu": "oqKi", "time": "2023-05-01T12:00:01Z", "time": "never"})", {}, 0, "no time \"never\""},
    {R"({"pdu": "oqKi"} {})",                                         {}, 0, "not a JSON object"},
    {R"({"pdu": "oqKi",})",                                           {}, 0, "not a JSON object"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    // A folder and archive per case, so no frame carries over between cases.
    testsupport::TempFolder folder;
    const std::string file = WriteText(folder, "data_12_2023-05-01T12-00-00", c.json);
    const std::string path = folder / "a.db";
    {
      auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
      const archive::FileImport result = archive::ImportFile(*store, file, {});
      EXPECT_EQ(result.error, "");
      // An empty expected frame marks a case that must give exactly one bad entry containing the
      // reason.
      if (c.frame.empty()) {
        ASSERT_EQ(result.badNamed.size(), 1u);
        EXPECT_NE(result.badNamed[0].second.find(c.reason), std::string::npos)
            << result.badText();
      } else {
        EXPECT_EQ(result.badCount, 0u) << result.badText();
      }
    }
    const std::vector<TimedFrame> frames = EveryFrame(path);
    if (c.frame.empty()) {
      EXPECT_TRUE(frames.empty());
    } else {
      // A good case stores exactly one frame with the expected bytes and time: the JSON's time
      // when it has one, otherwise the time in the file's name.
      EXPECT_EQ(frames, (std::vector<TimedFrame>{{c.frame, c.timeMs}}));
    }
  }
}

// ImportFile on each path must return with an error and not wait. Opening a FIFO for reading
// blocks until a writer opens it, and /dev/zero never ends.
TEST(ImportFileTest, onlyRegularFilesAreReadAndNothingWaitsForAWriter) {
  testsupport::TempFolder folder;
  const std::string fifo = folder / "export.csv";
  // The FIFO is named export.csv, so its name alone would suit the export reader.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder");
  auto store = archive::OpenSqliteArchive(folder / "a.db", archive::OpenMode::ReadWriteCreate);
  // clang-format off
  const std::pair<std::string, const char*> kCases[] = {
    {fifo,                    "not a log file or archive"},
    {"/dev/zero",             "not a log file or archive"},
    {folder / "folder",       "Is a directory"},
    {folder / "missing.csv",  "No such file"},
  };
  // clang-format on
  for (const auto& [path, inError] : kCases) {
    const archive::FileImport result = archive::ImportFile(*store, path, {});
    EXPECT_NE(result.error.find(inError), std::string::npos) << path << ": " << result.error;
  }
  // None of the four paths adds anything to the archive.
  EXPECT_EQ(store->summary().frames, 0u);
}

}  // namespace
}  // namespace quorvex::archivetest
