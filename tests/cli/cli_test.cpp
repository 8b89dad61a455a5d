// Runs the built quorvex-cli as a user's script would and checks its outputs
// and exit statuses.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/log_reader.h"
#include "outputs/csv_writer.h"
#include "tests/decoder/test_frames.h"
#include "tests/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// One frame in KISS form.
Bytes Kiss(const Bytes& frame) {
  return test::Kiss({frame});
}

Bytes Timestamp(const std::string& text) {
  return Kiss(test::TimestampFrame(text, '\r'));
}

// A telemetry frame whose packet counter (positions 42-43) is `counter`.
Bytes Telemetry(std::uint16_t counter, std::uint8_t tagByte = 'T') {
  Bytes frame = test::TelemetryFrame();
  test::Put(frame, 42,
            {static_cast<std::uint8_t>(counter & 0xFF), static_cast<std::uint8_t>(counter >> 8)});
  test::Put(frame, 57, {123});  // Boost1 Volt 12.3
  test::Put(frame, 100, {tagByte, 0xC0, 0xDB, '"'});
  return Kiss(frame);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  return test::Concat(parts);
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  std::string WriteLog(const std::string& name, const Bytes& bytes) {
    return folder_.write(name, bytes);
  }

  static std::string Read(const fs::path& path) { return test::ReadFile(path); }

  Result Cli(const std::string& arguments) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const std::string command = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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
    return "'" + b + "' '" + a + "' '" + c + "'";
  }

  test::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
};

std::string CsvLine(std::uint16_t counter) {
  TelemetryRecord record;
  record.values[0] = counter;
  record.values[2] = 0;
  record.values[3] = 12.3;
  record.values[22] = 100.0 - (0 - 997) / 10.7933;
  StringOutput out;
  CsvWriter writer(out);
  writer.write(record);
  return out.text;
}

TEST_F(CliTest, csvDecodesTheLogsInCaseInsensitiveOrder) {
  const Result result = Cli("csv " + ThreeLogs());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, CsvWriter::headerLine() + CsvLine(1) + CsvLine(2) + CsvLine(3));
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, csvOptionsDecimalCommaAndTimeColumns) {
  const std::string log =
      WriteLog("a.kss", Join({Timestamp("2017-07-11 12:34:56.789 UTC;x"), Telemetry(1)}));
  const Result result = Cli("csv --decimal-comma --with-time '" + log + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  std::string values = CsvLine(1);
  std::replace(values.begin(), values.end(), '.', ',');
  EXPECT_EQ(result.out, "RX Time;Address;Tag;" + CsvWriter::headerLine() +
                            "2017-07-11 12:34:56.789 UTC;ABCDE -> QQ5XYZ;\"T\xC0\xDB\"\"\";" +
                            values);
}

TEST_F(CliTest, csvOfTheStreamEqualsTheCsvOfTheStore) {
  std::vector<Bytes> parts;
  for (std::uint16_t i = 0; i < 300; ++i) {
    if (i % 7 == 0)
      parts.push_back(Timestamp("2017-07-11 13:00:" + std::to_string(i % 60) + " UTC"));
    parts.push_back(Telemetry(static_cast<std::uint16_t>(i * 257), static_cast<std::uint8_t>(i)));
  }
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  const std::string log = WriteLog("pass.kss", all);

  ReaderState reader;
  RecordStore records;
  ASSERT_TRUE(DecodeLogFile(reader, records, log).opened);
  StringOutput expected;
  CsvWriter writer(expected, {.withTime = true});
  writer.start();
  for (int position = 1; position <= records.recordCount(); ++position)
    writer.write(records.at(position));

  const Result result =
      Cli("csv --with-time -o '" + (dir_ / "out.csv").string() + "' '" + log + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Read(dir_ / "out.csv"), expected.text);
}

TEST_F(CliTest, jsonCarriesTheReceptionTimeFromLogToLog) {
  const Result result = Cli("json " + ThreeLogs());
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    EXPECT_EQ(line.rfind("{\"record\":" + std::to_string(number) +
                             ",\"rxTime\":\"2017-07-11 12:34:56.789 UTC\",\"address\":\"ABCDE -> "
                             "QQ5XYZ\",\"tag\":\"T\xC3\x80\xC3\x9B\\\"\",\"values\":[" +
                             std::to_string(number) + ",0,0,12.3,",
                         0),
              0u)
        << line;
    EXPECT_TRUE(line.ends_with(",0,0,0,0,0]}")) << line;
  }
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
  EXPECT_EQ(result.out, "{\"path\":\"" + log + "\"," + counts.substr(0) +
                            "{\"path\":null,\"files\":1," + counts);
}

TEST_F(CliTest, aLogThatCannotBeOpenedIsReportedAndTheOthersAreDecoded) {
  const std::string missing = (dir_ / "missing.kss").string();
  const Result result = Cli("csv '" + missing + "' " + ThreeLogs() + " '" + dir_.string() + "'");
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
  EXPECT_FALSE(fs::exists(output.parent_path()));
}

TEST_F(CliTest, anExistingOutputIsReplacedWholeAndDevicesAreWrittenDirectly) {
  const std::string log = WriteLog("a.kss", Telemetry(1));
  const fs::path output = dir_ / "out.json";
  std::ofstream(output) << "old";
  EXPECT_EQ(Cli("json -o '" + output.string() + "' '" + log + "'").status, 0);
  EXPECT_EQ(Read(output).rfind("{\"record\":1,", 0), 0u);
  EXPECT_EQ(Cli("json -o /dev/null '" + log + "'").status, 0);
}

TEST_F(CliTest, tlmWritesTheReportOfOneRecordAsTheWindowShowsIt) {
  const std::string logs = ThreeLogs();
  const Result result = Cli("tlm --record 2 --decimal-comma " + logs);
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 24u);
  // Record 2 is the one of b.kss, the second log in decoding order.
  EXPECT_EQ(all[3].substr(0, 35), "Packet Counter           2         ");
  EXPECT_EQ(all[4].substr(49, 36), "Boost1 Volt              12,3      V");
  EXPECT_EQ(all[14].substr(0, 35), "Antenna Temp             192,4     ");

  const fs::path output = dir_ / "record.tlm";
  EXPECT_EQ(Cli("tlm --record 3 -o '" + output.string() + "' " + logs).status, 0);
  EXPECT_EQ(Read(output).substr(0, 25), "Quorvex Telemetry Decoder");

  const Result missing = Cli("tlm --record 4 " + logs);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quorvex-cli: no record 4: the logs hold 3 records\n");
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
  for (const char* name : {"pass-a.kss", "Pass-B.kss", "pass-c.kss"})
    ASSERT_TRUE(DecodeLogFile(reader, store, samples + "/set/" + name).opened);
  const int records = store.recordCount();
  EXPECT_EQ(std::count(set.out.begin(), set.out.end(), '\n'), records);
  EXPECT_NE(set.out.find("{\"record\":1,\"rxTime\":\"" + store.at(1).rxTime + "\""),
            std::string::npos);
  EXPECT_NE(set.out.find("{\"record\":" + std::to_string(records) + ",\"rxTime\":\"" +
                         store.at(records).rxTime + "\""),
            std::string::npos);

  const Result noisy = Cli("info --json '" + samples + "/noisy.kss'");
  ASSERT_EQ(noisy.status, 0) << noisy.err;
  EXPECT_EQ(noisy.out.find("\"shortFrames\":0"), std::string::npos) << noisy.out;
  EXPECT_EQ(noisy.out.find("\"otherFrames\":0"), std::string::npos) << noisy.out;
}

TEST_F(CliTest, usageErrorsExitWithTwoAndHelpWithZero) {
  struct Case {
    std::string arguments;
    int status;
    bool helpOnStdout;
  };
  const Case cases[] = {
      {"", 2, false},
      {"csv", 2, false},
      {"csv --no-such-option x.kss", 2, false},
      {"frobnicate x.kss", 2, false},
      {"--help", 0, true},
      {"csv --help", 0, true},
  };
  for (const Case& c : cases) {
    const Result result = Cli(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    const std::string& help = c.helpOnStdout ? result.out : result.err;
    EXPECT_NE(help.find("Usage:"), std::string::npos) << c.arguments;
  }
  const Result version = Cli("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvex-cli 0.1\n");
}

}  // namespace
}  // namespace quorvex
