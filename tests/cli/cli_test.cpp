// Runs the built quorvex-cli as a user's script would and checks its outputs
// and exit statuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/log_reader.h"
#include "outputs/csv_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

// One frame in KISS form.
Bytes Kiss(const Bytes& frame) {
  // Each call frames a single packet; callers concatenate several framed packets with Join to
  // build a whole log.
  return testsupport::Kiss({frame});
}

Bytes Timestamp(const std::string& text) {
  // Records decoded after this frame take its text as their reception time until the next
  // timestamp frame, even across log boundaries, as ThreeLogs relies on.
  return Kiss(testsupport::TimestampFrame(text, '\r'));
}

// A telemetry frame whose packet counter (positions 42-43) is `counter`.
Bytes Telemetry(std::uint16_t counter, std::uint8_t tagByte = 'T') {
  // Starts from the support telemetry frame and overwrites only the counter, one voltage byte and
  // the tag, so every other CSV value stays as CsvLine expects.
  Bytes frame = testsupport::TelemetryFrame();
  // The counter is stored low byte first: a counter of 0x0102 puts 0x02 at position 42 and 0x01 at
  // position 43.
  testsupport::Put(frame, 42,
            {static_cast<std::uint8_t>(counter & 0xFF), static_cast<std::uint8_t>(counter >> 8)});
  testsupport::Put(frame, 57, {123});  // Boost1 Volt 12.3
  // 0xC0 and 0xDB are the KISS frame-end and escape values, and the double quote needs quoting in
  // CSV and escaping in JSON, so this tag checks that all three reach the outputs intact.
  testsupport::Put(frame, 100, {tagByte, 0xC0, 0xDB, '"'});
  return Kiss(frame);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  return testsupport::Concat(parts);
}

// Holds the shell's status, which the tests compare with the tool's exit codes 0, 1 and 2, and the
// tool's captured standard output and error text.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own temporary folder, so logs, outputs and the captured stdout.txt and
// stderr.txt never leak between tests.
class CliTest : public testing::Test {
 protected:
  std::string WriteLog(const std::string& name, const Bytes& bytes) {
    return folder_.write(name, bytes);
  }

  static std::string Read(const fs::path& path) { return testsupport::ReadFile(path); }

  // Runs the tool through the shell; `output` redirects its standard output,
  // by default to a file read back into `out`.
  Result Cli(const std::string& arguments, const std::string& output = "") {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    // The file is emptied before every run; when `output` sends standard output elsewhere, `out`
    // then reads back as empty rather than holding an earlier run's text.
    std::ofstream(out, std::ios::trunc).close();
    // Paths are wrapped in single quotes by the callers and here, so names holding spaces, escape
    // bytes or newlines reach the tool unchanged through the shell.
    const std::string command = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli " + arguments + " " +
                                (output.empty() ? ">'" + out.string() + "'" : output) + " 2>'" +
                                err.string() + "'";
    Result result;
    result.status = testsupport::RunShell(command).status;
    result.out = Read(out);
    result.err = Read(err);
    return result;
  }

  // Three logs whose names sort differently with and without letter case;
  // only A.kss has a timestamp frame, so b and c carry its time.
  std::string ThreeLogs() {
    const std::string b = WriteLog("b.kss", Join({Telemetry(2)}));
    const std::string a =
        WriteLog("A.kss", Join({Timestamp("2017-07-11 12:34:56.789 UTC;x"), Telemetry(1)}));
    const std::string c = WriteLog("c.kss", Join({Telemetry(3)}));
    // The paths are returned in written order b, A, c, which is neither byte order nor
    // case-insensitive order, so a decoder that kept the argument order would fail.
    return "'" + b + "' '" + a + "' '" + c + "'";
  }

  testsupport::TempFolder folder_;
  // Binds to the folder's path, which works only because folder_ is declared first and is
  // therefore constructed first.
  const fs::path& dir_ = folder_.path();
};

std::string Repeat(const std::string& text, int times) {
  std::string joined;
  for (int n = 0; n < times; ++n) joined += text;
  return joined;
}

// The CSV line of a Telemetry(counter) frame, worked out by hand: the packet
// counter, Status 0, Boost1 Volt 123 / 10 = 12.30, and Antenna Temp (value
// 22) from the antenna word 0: 100 + 997 / 10.7933 = 192.372..., so 192.37;
// every other value is 0.00.
std::string CsvLine(std::uint16_t counter) {
  // Gives 41 values in all: the counter, two zeros, the voltage, 18 zeros, the antenna temperature
  // and 18 zeros. Each value has two decimals and ends with ';', and the line ends with CRLF. For
  // example, CsvLine(1) starts "1.00;0.00;0.00;12.30;".
  return std::to_string(counter) + ".00;0.00;0.00;12.30;" + Repeat("0.00;", 18) + "192.37;" +
         Repeat("0.00;", 18) + "\r\n";
}

TEST_F(CliTest, csvDecodesTheLogsInCaseInsensitiveOrder) {
  const Result result = Cli("csv " + ThreeLogs());
  EXPECT_EQ(result.status, 0) << result.err;
  // Counters 1, 2 and 3 come from A.kss, b.kss and c.kss, so the line order proves the logs were
  // decoded as A, b, c.
  EXPECT_EQ(result.out, CsvWriter::headerLine() + CsvLine(1) + CsvLine(2) + CsvLine(3));
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, csvOptionsDecimalCommaAndTimeColumns) {
  const std::string log =
      WriteLog("a.kss", Join({Timestamp("2017-07-11 12:34:56.789 UTC;x"), Telemetry(1)}));
  const Result result = Cli("csv --decimal-comma --with-time '" + log + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  std::string values = CsvLine(1);
  // With --decimal-comma every '.' in the values becomes ','. Only the value columns are rewritten
  // here, not the header or the time.
  std::replace(values.begin(), values.end(), '.', ',');
  // The time columns come first. The tag is quoted, and its embedded double quote is doubled,
  // while 0xC0 and 0xDB are written as raw bytes.
  EXPECT_EQ(result.out, "RX Time;Address;Tag;" + CsvWriter::headerLine() +
                            "2017-07-11 12:34:56.789 UTC;ABCDE -> QQ5XYZ;\"T\xC0\xDB\"\"\";" +
                            values);
}

// Long enough for the export's writing thread to take over (more than
// 4,096 records), within the store's 10,000.
TEST_F(CliTest, csvOfTheStreamEqualsTheCsvOfTheStoreOnOneThreadAndOnTwo) {
  // 9,000 records. Every 7th frame, starting at i = 0, is preceded by a timestamp, which gives
  // 1,286 timestamp frames. Seconds are written as i % 60 without zero padding, such as "13:00:7
  // UTC".
  std::vector<Bytes> parts;
  for (std::uint16_t i = 0; i < 9000; ++i) {
    if (i % 7 == 0)
      parts.push_back(Timestamp("2017-07-11 13:00:" + std::to_string(i % 60) + " UTC"));
    // i * 257 wraps in 16 bits, so counters vary widely: i = 300 gives 77,100 - 65,536 = 11,564.
    // The tag byte is i truncated to 8 bits, so tags cycle through all 256 byte values, including
    // 0xC0 and 0xDB.
    parts.push_back(Telemetry(static_cast<std::uint16_t>(i * 257), static_cast<std::uint8_t>(i)));
  }
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  const std::string log = WriteLog("pass.kss", all);

  // The expected CSV is built in process from the same log with the library's own decoder and
  // writer, so the comparison checks the command-line path rather than hand-written values.
  ReaderState reader;
  RecordStore records;
  ASSERT_TRUE(DecodeLogFile(reader, records, log).opened);
  ASSERT_EQ(records.recordCount(), 9000);
  StringOutput expected;
  CsvWriter writer(expected, {.withTime = true});
  writer.start();
  // Record positions are 1-based, running from 1 to recordCount().
  for (int position = 1; position <= records.recordCount(); ++position)
    writer.write(records.at(position));

  for (const char* threads : {"1", "2"}) {
    const Result result = Cli("csv --with-time --threads " + std::string(threads) + " -o '" +
                              (dir_ / "out.csv").string() + "' '" + log + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    // With -o the data goes to the file, so standard output must stay empty.
    EXPECT_EQ(result.out, "");
    // EXPECT_TRUE is used instead of EXPECT_EQ so a mismatch does not print two multi-megabyte
    // strings.
    EXPECT_TRUE(Read(dir_ / "out.csv") == expected.text) << threads << " threads";
  }
}

TEST_F(CliTest, jsonCarriesTheReceptionTimeFromLogToLog) {
  const Result result = Cli("json " + ThreeLogs());
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // rfind(prefix, 0) == 0 is a starts-with test. The tag's Latin-1 bytes 0xC0 and 0xDB appear as
    // their UTF-8 forms C3 80 and C3 9B, and the quote as \". Every line carries A.kss's reception
    // time.
    EXPECT_EQ(line.rfind("{\"record\":" + std::to_string(number) +
                             ",\"rxTime\":\"2017-07-11 12:34:56.789 UTC\",\"address\":\"ABCDE -> "
                             "QQ5XYZ\",\"tag\":\"T\xC3\x80\xC3\x9B\\\"\",\"values\":[" +
                             std::to_string(number) + ",0,0,12.3,",
                         0),
              0u)
        << line;
    EXPECT_TRUE(line.ends_with(",0,0,0,0,0]}")) << line;
  }
  // Guards against the loop passing on empty output.
  EXPECT_EQ(number, 3);
}

TEST_F(CliTest, infoCountsEachLogAndTheTotal) {
  const std::string log =
      WriteLog("noisy.kss", Join({{0x41, 0x42},
                                  Timestamp("2017-07-11 12:00:00.000 UTC;a"),
                                  Telemetry(1),
                                  Kiss({0x00, 0xA2, 0xA2, 0x6A, 0xB0, 0xB2, 0xB4, 0xE0, 0x01}),
                                  Kiss({0x00, 0x82, 0x84}),
                                  Timestamp("2017-07-11 12:05:00.000 UTC"),
                                  Telemetry(2)}));
  const Result result = Cli("info --json '" + log + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string counts =
      "\"bytes\":" + std::to_string(fs::file_size(log)) +
      ",\"frames\":6,\"timestampFrames\":2,\"records\":2,\"shortFrames\":1,\"otherFrames\":1,"
      "\"firstRxTime\":\"2017-07-11 12:00:00.000 UTC\",\"lastRxTime\":\"2017-07-11 12:05:00.000 "
      "UTC\"}\n";
  // With --json, info writes one object per log and then a total whose path is null and which
  // counts the files. With a single log, both objects carry the same counts.
  EXPECT_EQ(result.out, "{\"path\":\"" + log + "\"," + counts.substr(0) +
                            "{\"path\":null,\"files\":1," + counts);
}

// The total's first and last reception times are the earliest and the
// latest of the whole set, whatever the order of the logs' paths; each log's
// own stay as its frames give them. Times the grammar cannot read (text
// alone) yield to readable ones, and keep the set's order among themselves.
TEST_F(CliTest, infoTotalGivesTheEarliestAndTheLatestTimeOfTheSet) {
  const std::string samples = std::string(QUORVEX_SOURCE_DIR) + "/samples";
  // Builds a log holding one timestamp-and-telemetry pair per given time and returns its path
  // already single-quoted for Cli.
  const auto log = [this](const std::string& name, std::initializer_list<const char*> times) {
    Bytes bytes;
    for (const char* time : times) bytes = Join({bytes, Timestamp(time), Telemetry(1)});
    return "'" + WriteLog(name, bytes) + "'";
  };
  struct Case {
    const char* name;
    std::string logs;  // decoded in the case-insensitive order of their paths
    std::string first, last;
  };
  // In the first case, pass-c sorts last yet holds the earliest time, so the total cannot simply
  // take the first log's first time. The last case has no readable time, so set order decides: a4
  // gives the first time and b4 the last.
  const Case cases[] = {
      {"the samples, the later first in path order",
       "'" + samples + "/set/pass-c.kss' '" + samples + "/set/pass-a.kss' '" + samples +
           "/set/Pass-B.kss' '" + samples + "/gr-satellites-pass.kss' '" + samples +
           "/noisy.kss' '" + samples + "/pass-2017-07-11.kss'",
       "2017-07-11 12:34:56.789 UTC", "2024-03-05 10:17:20.562 UTC"},
      {"a later log before an earlier one",
       log("a1.kss", {"2017-07-12 08:00:00.000 UTC"}) + " " +
           log("b1.kss", {"2017-07-11 12:00:00.000 UTC", "2017-07-11 12:30:00.000 UTC"}),
       "2017-07-11 12:00:00.000 UTC", "2017-07-12 08:00:00.000 UTC"},
      {"a log whose times run backwards",
       log("a2.kss", {"2017-07-11 12:05:00.000 UTC", "2017-07-11 12:00:00.000 UTC"}),
       "2017-07-11 12:00:00.000 UTC", "2017-07-11 12:05:00.000 UTC"},
      {"a time of text alone among readable ones",
       log("a3.kss", {"no time UTC"}) + " " + log("b3.kss", {"2017-07-12 08:00:00.000 UTC"}) + " " +
           log("c3.kss", {"2017-07-11 12:00:00.000 UTC"}),
       "2017-07-11 12:00:00.000 UTC", "2017-07-12 08:00:00.000 UTC"},
      {"times of text alone", log("a4.kss", {"first UTC"}) + " " + log("b4.kss", {"last UTC"}),
       "first UTC", "last UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result text = Cli("info " + c.logs);
    ASSERT_EQ(text.status, 0) << text.err;
    // The plain-text report ends with the total's two time lines, padded to the same column as the
    // other counts.
    EXPECT_TRUE(text.out.ends_with("\n  first rx time     " + c.first + "\n  last rx time      " +
                                   c.last + "\n"))
        << text.out;
    const Result json = Cli("info --json " + c.logs);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.ends_with(",\"firstRxTime\":\"" + c.first + "\",\"lastRxTime\":\"" +
                                   c.last + "\"}\n"))
        << json.out;
  }
  // Each log's own times stay in the order of its frames.
  const Result backwards = Cli("info --json " + log("a2.kss", {"2017-07-11 12:05:00.000 UTC",
                                                               "2017-07-11 12:00:00.000 UTC"}));
  // Cuts the output at the first newline to keep only the per-log object, then keeps the text from
  // "first onward.
  EXPECT_EQ(backwards.out.substr(0, backwards.out.find('\n')).substr(backwards.out.find("\"first")),
            "\"firstRxTime\":\"2017-07-11 12:05:00.000 UTC\",\"lastRxTime\":\"2017-07-11 "
            "12:00:00.000 UTC\"}");
}

TEST_F(CliTest, aLogThatCannotBeOpenedIsReportedAndTheOthersAreDecoded) {
  const std::string missing = (dir_ / "missing.kss").string();
  // The missing file comes first and the temporary folder itself comes last, so a failure both
  // before and after the good logs must not stop decoding.
  const Result result = Cli("csv '" + missing + "' " + ThreeLogs() + " '" + dir_.string() + "'");
  // A failed open still lets the others decode, but the run exits with 1 instead of 0.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, CsvWriter::headerLine() + CsvLine(1) + CsvLine(2) + CsvLine(3));
  EXPECT_NE(
      result.err.find("quorvex-cli: cannot open " + missing + ": No such file or directory\n"),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("quorvex-cli: cannot open " + dir_.string() + ": Is a directory\n"),
            std::string::npos)
      << result.err;
}

TEST_F(CliTest, anOutputThatCannotBeWrittenFailsAndLeavesNoFile) {
  const std::string log = WriteLog("a.kss", Telemetry(1));
  const fs::path output = dir_ / "missing-folder" / "out.csv";
  const Result result = Cli("csv -o '" + output.string() + "' '" + log + "'");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("quorvex-cli: cannot write " + output.string()), std::string::npos)
      << result.err;
  // The tool must not create the missing parent folder to make room for the output.
  EXPECT_FALSE(fs::exists(output.parent_path()));
}

TEST_F(CliTest, anExistingOutputIsReplacedWholeAndDevicesAreWrittenDirectly) {
  const std::string log = WriteLog("a.kss", Telemetry(1));
  const fs::path output = dir_ / "out.json";
  // The old content is shorter than the new output, so a write in place that kept the old bytes
  // would show up only if the tool prepended. The check below therefore requires the file to start
  // with the new record.
  std::ofstream(output) << "old";
  EXPECT_EQ(Cli("json -o '" + output.string() + "' '" + log + "'").status, 0);
  EXPECT_EQ(Read(output).rfind("{\"record\":1,", 0), 0u);
  // /dev/null cannot be replaced by renaming a temporary file over it, so success shows that
  // devices are written directly.
  EXPECT_EQ(Cli("json -o /dev/null '" + log + "'").status, 0);
}

TEST_F(CliTest, tlmWritesTheReportOfOneRecordAsTheWindowShowsIt) {
  const std::string logs = ThreeLogs();
  // --record counts in decoding order across all logs, the same 1-based positions as the CSV
  // lines.
  const Result result = Cli("tlm --record 2 --decimal-comma " + logs);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> all = testsupport::SplitCrLfLines(result.out);
  // The report is 24 CRLF lines of fixed-width columns, with a second column starting at offset
  // 49.
  ASSERT_EQ(all.size(), 24u);
  // Record 2 is the one of b.kss, the second log in decoding order.
  EXPECT_EQ(all[3].substr(0, 35), "Packet Counter           2         ");
  EXPECT_EQ(all[4].substr(49, 36), "Boost1 Volt              12,3      V");
  // In the report the antenna temperature has one decimal: 192.372 rounds to 192,4 with the
  // decimal comma.
  EXPECT_EQ(all[14].substr(0, 35), "Antenna Temp             192,4     ");

  const fs::path output = dir_ / "record.tlm";
  EXPECT_EQ(Cli("tlm --record 3 -o '" + output.string() + "' " + logs).status, 0);
  EXPECT_EQ(Read(output).substr(0, 25), "Quorvex Telemetry Decoder");

  const Result missing = Cli("tlm --record 4 " + logs);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quorvex-cli: no record 4: the logs hold 3 records\n");
  // A position of 0 is rejected as a usage error (status 2) before any decoding, unlike 4, which
  // parses but exceeds the record count (status 1).
  EXPECT_EQ(Cli("tlm --record 0 " + logs).status, 2);
}

TEST_F(CliTest, bundledSamplesDecodeInCaseInsensitiveOrder) {
  const std::string samples = std::string(QUORVEX_SOURCE_DIR) + "/samples";
  // Shell order puts Pass-B.kss first; the decoder takes a, B, c.
  const Result set = Cli("json '" + samples + "/set/Pass-B.kss' '" + samples +
                         "/set/pass-c.kss' '" + samples + "/set/pass-a.kss'");
  ASSERT_EQ(set.status, 0) << set.err;
  ReaderState reader;
  RecordStore store;
  // A single ReaderState is shared across the three files, in case-insensitive order, so reception
  // times carry from file to file as the tool's run does.
  for (const char* name : {"pass-a.kss", "Pass-B.kss", "pass-c.kss"})
    ASSERT_TRUE(DecodeLogFile(reader, store, samples + "/set/" + name).opened);
  const int records = store.recordCount();
  // The json output has one line per record, so the newline count equals the decoded record count.
  EXPECT_EQ(std::count(set.out.begin(), set.out.end(), '\n'), records);
  EXPECT_NE(set.out.find("{\"record\":1,\"rxTime\":\"" + FormatReceptionTime(store.at(1).rxTime) + "\""),
            std::string::npos);
  EXPECT_NE(set.out.find("{\"record\":" + std::to_string(records) + ",\"rxTime\":\"" +
                         FormatReceptionTime(store.at(records).rxTime) + "\""),
            std::string::npos);

  const Result noisy = Cli("info --json '" + samples + "/noisy.kss'");
  ASSERT_EQ(noisy.status, 0) << noisy.err;
  // The noisy sample must show nonzero short and other frame counts; this asserts that neither
  // count is reported as 0.
  EXPECT_EQ(noisy.out.find("\"shortFrames\":0"), std::string::npos) << noisy.out;
  EXPECT_EQ(noisy.out.find("\"otherFrames\":0"), std::string::npos) << noisy.out;
}

TEST_F(CliTest, usageErrorsExitWithTwoAndHelpWithZero) {
  struct Case {
    std::string arguments;
    int status;
    bool helpOnStdout;
  };
  // Usage errors exit with 2 and write the usage to standard error. --help exits with 0 and writes
  // it to standard output. The --threads cases show that 3 and 0 are refused, while 1 and 2 are
  // accepted elsewhere.
  const Case cases[] = {
      {"", 2, false},
      {"csv", 2, false},
      {"csv --no-such-option x.kss", 2, false},
      {"frobnicate x.kss", 2, false},
      {"csv --threads 3 x.kss", 2, false},
      {"json --threads 0 x.kss", 2, false},
      {"--help", 0, true},
      {"csv --help", 0, true},
  };
  for (const Case& c : cases) {
    const Result result = Cli(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    // helpOnStdout picks which captured stream must hold "Usage:".
    const std::string& help = c.helpOnStdout ? result.out : result.err;
    EXPECT_NE(help.find("Usage:"), std::string::npos) << c.arguments;
  }
  const Result version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quorvex-cli ") + QUORVEX_PROJECT_VERSION + "\n");
}

// Every subcommand's usage line names the program and the subcommand, in a
// usage error as in its --help, however the error was found: by the parser,
// by a check of the subcommand's own or by its run.
TEST_F(CliTest, everyUsageLineNamesTheProgramAndTheSubcommand) {
  struct Case {
    const char* command;
    const char* wrong;  // arguments that are a usage error
  };
  // Each wrong argument list trips a different check. Some are empty, some use an unknown option
  // or a bad option value, and some miss a required input or output.
  const Case cases[] = {
      {"info", ""},
      {"csv", ""},
      {"csv", "--limits x.ini x.kss"},
      {"json", "--threads 3 x.kss"},
      {"tlm", "x.kss"},
      {"plot", "--param 'Battery Volt' -o x.png"},
      {"follow", "--no-such-option localhost:8001"},
      {"archive", ""},
      {"archive import", "--window -1 a.db x.kss"},
      {"archive import", "a.db"},
      {"archive info", "--no-such-option a.db"},
      {"push", "http://localhost:8428"},
  };
  for (const Case& c : cases) {
    // The leading newline anchors the match at the start of a line, so "Usage:" mentioned
    // mid-sentence would not count.
    const std::string usage = std::string("\nUsage: quorvex-cli ") + c.command + " [OPTIONS]";
    const Result error = Cli(std::string(c.command) + " " + c.wrong);
    EXPECT_EQ(error.status, 2) << c.command << " " << c.wrong;
    EXPECT_NE(error.err.find(usage), std::string::npos) << c.command << " " << c.wrong << "\n"
                                                        << error.err;
    const Result help = Cli(std::string(c.command) + " --help");
    EXPECT_EQ(help.status, 0) << c.command;
    EXPECT_NE(help.out.find(usage), std::string::npos) << c.command << "\n" << help.out;
  }
}

// ---- outputs and inputs -----------------------------------------------------

TEST_F(CliTest, anOutputThatIsOneOfTheLogsIsRefusedAndTheLogStays) {
  const Bytes bytes = Join({Timestamp("2017-07-11 12:00:00 UTC"), Telemetry(1)});
  const std::string log = WriteLog("X.kss", bytes);
  const std::string other = WriteLog("other.kss", Join({Telemetry(2)}));
  // The hard link and the symlink are further names for X.kss's file, and the symlink's target is
  // relative, so it resolves inside the folder.
  fs::create_hard_link(log, dir_ / "hard.csv");
  fs::create_symlink("X.kss", dir_ / "soft.csv");
  struct Case {
    std::string output;
    std::string log;  // the name under which the tool is given the log
  };
  // These are five ways of naming the same file as both output and log: the same path, a hard
  // link, a symlink as output, a symlink as log name, and a "./"-prefixed relative path. Both the
  // output and the log name are echoed exactly as given.
  const Case cases[] = {
      {log, log},
      {(dir_ / "hard.csv").string(), log},
      {(dir_ / "soft.csv").string(), log},
      {log, (dir_ / "soft.csv").string()},
      {"./" + fs::relative(log).string(), log},
  };
  // The refusal must hold for every subcommand that takes -o. other.kss comes first so the refusal
  // is shown not to depend on the clashing log being the first argument.
  for (const char* command : {"csv", "json", "tlm --record 1"}) {
    for (const Case& c : cases) {
      const Result result = Cli(std::string(command) + " -o '" + c.output + "' '" + other + "' '" +
                                c.log + "'");
      EXPECT_EQ(result.status, 1) << command << " -o " << c.output;
      EXPECT_EQ(result.err, "quorvex-cli: the output " + c.output + " is the log " + c.log +
                                "; it was not overwritten\n")
          << command;
      EXPECT_EQ(result.out, "") << command;
      // The log's bytes are compared whole after every attempt, so any truncation or partial write
      // would show up.
      EXPECT_EQ(Read(log), std::string(bytes.begin(), bytes.end())) << command << " " << c.output;
      // Replacing the output by rename would turn soft.csv into a regular file. This check shows
      // the link was left alone.
      EXPECT_TRUE(fs::is_symlink(dir_ / "soft.csv"));
    }
  }
}

TEST_F(CliTest, withAnOutputFileARunWithAnUnreadableLogLeavesTheOldFile) {
  const std::string good = WriteLog("good.kss", Join({Telemetry(1)}));
  const std::string missing = (dir_ / "missing.kss").string();
  const fs::path output = dir_ / "old.out";
  for (const char* command : {"csv", "json", "tlm --record 1"}) {
    // Both starting states are run for every command: with an old output present, it must survive
    // unchanged; without one, no file may appear.
    for (bool existing : {true, false}) {
      fs::remove(output);
      if (existing) std::ofstream(output) << "old and whole";
      const Result result = Cli(std::string(command) + " -o '" + output.string() + "' '" + missing +
                                "' '" + good + "'");
      EXPECT_EQ(result.status, 1) << command;
      EXPECT_NE(result.err.find("quorvex-cli: cannot open " + missing), std::string::npos);
      // The message differs by state: "left as it was" when the file existed, "not written" when
      // it did not.
      EXPECT_NE(result.err.find("quorvex-cli: " + output.string() +
                                (existing ? " left as it was" : " not written") +
                                ": a log could not be read\n"),
                std::string::npos)
          << command << "\n"
          << result.err;
      if (existing)
        EXPECT_EQ(Read(output), "old and whole") << command;
      else
        EXPECT_FALSE(fs::exists(output)) << command;
    }
  }
}

TEST_F(CliTest, anOutputThroughADanglingLinkWritesTheLinksTarget) {
  const std::string log = WriteLog("a.kss", Telemetry(1));
  fs::create_directory(dir_ / "out");
  for (const char* command : {"csv", "json", "tlm --record 1"}) {
    fs::remove(dir_ / "out" / "target");
    fs::remove(dir_ / "out" / "link");
    // The link dangles, since target does not exist yet. The tool must create target and keep link
    // as a symlink rather than replacing it with a file.
    fs::create_symlink("target", dir_ / "out" / "link");
    const Result result =
        Cli(std::string(command) + " -o '" + (dir_ / "out" / "link").string() + "' '" + log + "'");
    EXPECT_EQ(result.status, 0) << command << ": " << result.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "out" / "link")) << command;
    const Result direct = Cli(std::string(command) + " '" + log + "'");
    // The file written through the link must equal what the same command writes to standard
    // output.
    EXPECT_EQ(Read(dir_ / "out" / "target"), direct.out) << command;
  }
}

// ---- runs fed through a pipe -------------------------------------------------

// Bytes of many telemetry frames, to be written again and again.
Bytes ManyFrames() {
  // The chunk is one timestamp frame followed by 500 telemetry frames, with counters 0 to 499.
  Bytes chunk = Timestamp("2017-07-11 12:00:00.000 UTC");
  for (std::uint16_t i = 0; i < 500; ++i) {
    const Bytes frame = Telemetry(i);
    chunk.insert(chunk.end(), frame.begin(), frame.end());
  }
  return chunk;
}

class PipedCliTest : public CliTest {
 protected:
  // SIGPIPE is ignored in the test process, so feeding a tool that has already exited makes the
  // write fail instead of killing the test. The previous action is kept for the destructor.
  PipedCliTest() { previousPipeAction_ = ::signal(SIGPIPE, SIG_IGN); }
  ~PipedCliTest() override {
    // The child is handled before the signal action is restored, so any pipe error raised while it
    // ends still meets the ignored action.
    cli_.reset();
    ::signal(SIGPIPE, previousPipeAction_);
  }

  // Starts the tool with its standard input a pipe that the test writes
  // (the log /dev/stdin reads it), standard output `outputFd`, messages to
  // stderr.txt. `ignorePipeSignal` starts it with SIGPIPE ignored.
  void Start(const std::vector<std::string>& arguments, int outputFd, bool ignorePipeSignal) {
    std::vector<std::string> command{std::string(QUORVEX_BIN_DIR) + "/quorvex-cli"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    cli_ = std::make_unique<testsupport::ChildProcess>();
    cli_->setStdout(outputFd);
    if (ignorePipeSignal) cli_->ignorePipeSignal();
    // Standard input is left to the ChildProcess, which the test feeds through write, and "" is
    // passed for it. Standard error goes to stderr.txt in the test folder.
    ASSERT_TRUE(cli_->start(command, "", (dir_ / "stderr.txt").string()));
  }

  // Writes the chunk once; false when the tool no longer reads its input.
  bool Feed(const Bytes& chunk) {
    if (!cli_->write(chunk.data(), chunk.size())) return false;
    // fed_ counts only bytes from chunks the tool accepted. The tests use it as a cap and as a
    // measure of how far the tool read.
    fed_ += chunk.size();
    return true;
  }

  // The tool's wait status; it fails the test when the tool does not end
  // within a minute.
  int Wait() {
    // The input is closed first so a tool still reading /dev/stdin sees end of input and can
    // finish.
    cli_->closeInput();
    const std::optional<int> status = cli_->waitStatus(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "the tool did not end within a minute";
    return status.value_or(-1);
  }

  // The size of the file the tool has open in `folder`, or -1.
  long long OpenFileSizeIn(const fs::path& folder) const {
    std::error_code error;
    // Each entry in /proc/<pid>/fd is a link to an open file. The error_code overloads make an
    // unreadable directory yield no entries, and so -1, instead of throwing.
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(cli_->pid()) + "/fd", error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      // The trailing "/" keeps a sibling folder whose name merely starts with the same text from
      // matching.
      if (error || !target.string().starts_with(folder.string() + "/")) continue;
      struct stat info {};
      // stat follows the fd link to the open file itself, so st_size is its current size. The
      // first regular file found wins.
      if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_size;
    }
    return -1;
  }

  std::unique_ptr<testsupport::ChildProcess> cli_;
  std::uint64_t fed_ = 0;
  sighandler_t previousPipeAction_ = SIG_DFL;
};

TEST_F(PipedCliTest, withPipeSignalsIgnoredAClosedOutputStopsTheRunAtOnce) {
  int out[2];
  // With the read end closed and no one reading, the first write gets EPIPE.
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads: the first write fails with EPIPE
  Start({"json", "/dev/stdin"}, out[1], true);
  ::close(out[1]);
  const Bytes chunk = ManyFrames();
  // The cap is 64 << 20 = 67,108,864 bytes. The loop ends early only when Feed fails because the
  // tool stopped reading.
  constexpr std::uint64_t kWholeInput = 64 << 20;  // bytes
  while (fed_ < kWholeInput && Feed(chunk)) {
  }
  // The tool stopped reading long before the end of its input.
  EXPECT_LT(fed_, kWholeInput / 4);
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // Because the child ignores SIGPIPE, the failed write reaches the tool as an error, and it must
  // exit with 1 instead of dying by signal.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Read(dir_ / "stderr.txt"), "quorvex-cli: cannot write standard output: Broken pipe\n");
}

TEST_F(PipedCliTest, aSignalDuringAWriteLeavesTheOldOutputAndNothingElse) {
  const fs::path folder = dir_ / "out";
  fs::create_directory(folder);
  const fs::path output = folder / "existing.csv";
  const Bytes chunk = ManyFrames();
  // SIGKILL cannot be caught, so that case shows the old output survives even with no cleanup by
  // the tool. The other three signals also check that any temporary file is removed.
  for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    std::ofstream(output) << "old";
    const int devNull = ::open("/dev/null", O_WRONLY);
    Start({"csv", "-o", output.string(), "/dev/stdin"}, devNull, false);
    ::close(devNull);
    // Input goes in until the temporary output has grown past its first
    // buffer; the pipe makes each write wait for the tool.
    while (OpenFileSizeIn(folder) <= 0 && fed_ < (256u << 20)) ASSERT_TRUE(Feed(chunk));
    ASSERT_GT(OpenFileSizeIn(folder), 0) << "no output seen";
    ASSERT_EQ(::kill(cli_->pid(), signal), 0);
    const int status = Wait();
    // The tool must end by the signal itself, not by exiting, even for the catchable signals.
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(status), signal);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    // Only the old file may remain: no temporary file is left next to it.
    EXPECT_EQ(names, std::set<std::string>{"existing.csv"}) << strsignal(signal);
    EXPECT_EQ(Read(output), "old") << strsignal(signal);
    // fed_ is reset so the next signal's loop gets its own 256 MiB cap.
    fed_ = 0;
  }
}

// ---- info --------------------------------------------------------------------

TEST_F(CliTest, infoReportsAFailedWriteToStandardOutput) {
  const std::string log = WriteLog("a.kss", Telemetry(1));
  struct Case {
    const char* redirection;
    const char* reason;
  };
  // /dev/full fails every write with ENOSPC, and ">&-" closes descriptor 1 so writes fail with
  // EBADF. Both pass as the redirection, so stdout.txt stays empty.
  const Case cases[] = {
      {">/dev/full", "No space left on device"},
      {">&-", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"info", "info --json", "csv", "json"}) {
      const Result result = Cli(std::string(command) + " '" + log + "'", c.redirection);
      EXPECT_EQ(result.status, 1) << command << " " << c.redirection;
      EXPECT_EQ(result.err,
                std::string("quorvex-cli: cannot write standard output: ") + c.reason + "\n")
          << command << " " << c.redirection;
    }
  }
}

TEST_F(CliTest, infoWritesLongTimesWholeAndOutsideBytesVisibly) {
  struct Case {
    std::string fileName;
    // The rxTime string holds raw bytes, which the text report shows as UTF-8: 0xE9 becomes C3 A9.
    std::string rxTime;  // as the frame holds it, Latin-1
    std::string shownName;
    std::string shownTime;
  };
  // The time text is 300 digits past a valid time, so any truncation of long times would show.
  const std::string longTime = "2017-07-11 12:00:00 UTC " + std::string(300, '7');
  // Control bytes become \xNN, and a backslash is doubled so escapes stay unambiguous. The name's
  // invalid byte 0xFF is escaped, and so is the UTF-8-encoded C1 control C2 9B, byte by byte.
  // Valid UTF-8 such as C3 A9 passes through unchanged.
  const Case cases[] = {
      {"long.kss", longTime, "long.kss", longTime},
      {"esc\x1b[1m.kss", "12:00 UTC\x1b[2J", "esc\\x1b[1m.kss", "12:00 UTC\\x1b[2J"},
      {"new\nline.kss", "12:00 UTC\tbell\x07", "new\\x0aline.kss", "12:00 UTC\\x09bell\\x07"},
      {"caf\xc3\xa9.kss", "12:00 UTC caf\xe9", "caf\xc3\xa9.kss", "12:00 UTC caf\xc3\xa9"},
      {"bad\xff.kss",
       "12:00 UTC \x9b"
       "31m",
       "bad\\xff.kss", "12:00 UTC \\x9b31m"},
      {"c1\xc2\x9b.kss", "12:00 UTC back\\slash", "c1\\xc2\\x9b.kss", "12:00 UTC back\\\\slash"},
  };
  for (const Case& c : cases) {
    const std::string log = WriteLog(c.fileName, Join({Timestamp(c.rxTime + ";x"), Telemetry(1)}));
    const Result result = Cli("info '" + log + "'");
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string counts = "  bytes             " + std::to_string(fs::file_size(log)) +
                               "\n"
                               "  frames            2\n"
                               "  timestamp frames  1\n"
                               "  records           1\n"
                               "  short frames      0\n"
                               "  other frames      0\n"
                               "  first rx time     " +
                               c.shownTime +
                               "\n"
                               "  last rx time      " +
                               c.shownTime + "\n";
    // The text report gives the path line and its counts, then "total: 1 log" and the same counts
    // again.
    EXPECT_EQ(result.out,
              dir_.string() + "/" + c.shownName + "\n" + counts + "total: 1 log\n" + counts)
        << c.shownName;
  }
}

TEST_F(CliTest, infoJsonIsValidForAnyPathAndKeepsItsBytes) {
  struct Case {
    std::string fileName;
    std::string jsonName;  // as "path" shows it after the folder
    bool hex;              // whether "pathHex" follows
  };
  // Invalid UTF-8 in a name becomes U+FFFD (EF BF BD), one per rejected byte. The overlong C0 AF
  // gives two and the surrogate ED A0 80 gives three. Controls use JSON escapes. Whenever a
  // replacement happens, "pathHex" follows and keeps the exact bytes.
  const Case cases[] = {
      {"plain.kss", "plain.kss", false},
      {"caf\xc3\xa9.kss", "caf\xc3\xa9.kss", false},
      {"esc\x1b\n.kss", "esc\\u001b\\n.kss", false},
      {"bad\xff\xfe.kss", "bad\xef\xbf\xbd\xef\xbf\xbd.kss", true},
      {"latin\xe9.kss", "latin\xef\xbf\xbd.kss", true},
      {"overlong\xc0\xaf.kss", "overlong\xef\xbf\xbd\xef\xbf\xbd.kss", true},
      {"surrogate\xed\xa0\x80.kss", "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.kss", true},
  };
  for (const Case& c : cases) {
    const std::string log = WriteLog(c.fileName, Telemetry(1));
    const Result result = Cli("info --json '" + log + "'");
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected = "{\"path\":\"" + dir_.string() + "/" + c.jsonName + "\"";
    if (c.hex) {
      expected += ",\"pathHex\":\"";
      // pathHex covers the whole path, folder included, as lower-case byte pairs.
      for (unsigned char byte : log) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        expected += pair;
      }
      expected += "\"";
    }
    // Only the text before the "bytes" key is compared, which holds path and, when present,
    // pathHex.
    EXPECT_EQ(result.out.substr(0, result.out.find(",\"bytes\"")), expected) << c.jsonName;
  }
}

TEST_F(CliTest, aRecordPositionBeyondTheLargestNumberIsAUsageError) {
  const std::string logs = ThreeLogs();
  struct Case {
    const char* position;
    int status;
  };
  // 9223372036854775807 is the largest signed 64-bit value. It parses but names no record, so it
  // gives 1. One more overflows and is a usage error. Signs, trailing text and empty text are
  // refused, while leading zeros parse: "003" is record 3.
  const Case cases[] = {
      {"99999999999999999999", 2},
      {"9223372036854775808", 2},
      {"-1", 2},
      {"+1", 2},
      {"1x", 2},
      {"0", 2},
      {"", 2},
      {"9223372036854775807", 1},
      {"3", 0},
      {"003", 0},
  };
  for (const Case& c : cases) {
    const Result result = Cli("tlm --record '" + std::string(c.position) + "' " + logs);
    EXPECT_EQ(result.status, c.status) << c.position << "\n" << result.err;
  }
}

}  // namespace
}  // namespace quorvex
