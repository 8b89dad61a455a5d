// quorvex-cli archive import and info, and csv and json --archive, run as a
// user's script runs them, against logs the generator wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class ArchiveCliTest : public testing::Test {
 protected:
  Result Cli(const std::string& arguments) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    // A run that blocks is killed after a minute and fails the test.
    const std::string command = "timeout -s KILL 60 " + std::string(QUORVEX_BIN_DIR) +
                                "/quorvex-cli " + arguments + " >'" + out.string() + "' 2>'" +
                                err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = testsupport::ReadFile(out);
    result.err = testsupport::ReadFile(err);
    return result;
  }

  std::string Q(const std::string& path) { return "'" + path + "'"; }

  // A pass of `records` telemetry frames with text or binary timestamps.
  std::string Pass(const std::string& name, int records, bool binary, std::uint32_t seed = 1) {
    loggen::PassOptions options;
    options.records = records;
    options.binaryTimestamps = binary;
    options.seed = seed;
    options.start = "2023-05-01 12:00:00.000";
    return folder_.write(name, loggen::GeneratePass(options));
  }

  testsupport::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
};

// Drops `,"stations":[…]` from every JSON line.
std::string WithoutStations(const std::string& text) {
  std::string result;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(",\"stations\":[", at)) != std::string::npos;) {
    result.append(text, at, found - at);
    at = text.find(']', found) + 1;
  }
  return result + text.substr(at);
}

TEST_F(ArchiveCliTest, archiveRecordsAreByteIdenticalToTheLogsRecords) {
  // Two passes, one with binary timestamps, imported out of time order.
  const std::string early = Pass("early.kss", 40, false, 1);
  loggen::PassOptions later;
  later.records = 30;
  later.binaryTimestamps = true;
  later.seed = 2;
  later.start = "2023-05-01 14:00:00.000";
  const std::string late = folder_.write("late.kss", loggen::GeneratePass(later));
  const std::string archive = (dir_ / "mission.db").string();

  ASSERT_EQ(Cli("archive import --station DL0ABC " + Q(archive) + " " + Q(late) + " " + Q(early))
                .status,
            0);
  for (const char* command : {"csv --with-time", "csv", "json"}) {
    const Result logs = Cli(std::string(command) + " " + Q(early) + " " + Q(late));
    const Result fromArchive = Cli(std::string(command) + " --archive " + Q(archive));
    ASSERT_EQ(fromArchive.status, 0) << fromArchive.err;
    EXPECT_EQ(WithoutStations(fromArchive.out), logs.out) << command;
  }
  const Result json = Cli("json --archive " + Q(archive));
  EXPECT_EQ(json.out.find("\"stations\":[\"DL0ABC\"]}\n"), json.out.find("}\n") - 21);
}

// Telemetry frames longer than the decoder's 512 bytes, as real data holds
// them: archived whole, and read back as the decoder reads them in the log
// (its first 512 bytes), so the archive gives the log's records.
TEST_F(ArchiveCliTest, longTelemetryFramesGiveTheLogsRecords) {
  loggen::PassOptions options;
  options.records = 6;
  options.start = "2023-05-01 12:00:00.000";
  options.values = loggen::ValueSpread::FullRange;
  const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
  loggen::Bytes log;
  for (std::size_t i = 0; i < pass.records.size(); ++i) {
    loggen::AppendKissEncoded(log, loggen::TimestampFrame(pass.rxTimes[i] + ";"));
    loggen::Bytes frame = loggen::TelemetryFrame(pass.records[i]);
    // Lengths about and beyond 512, their tails FENDs, FESCs and counts.
    const std::size_t lengths[] = {108, 511, 512, 513, 1022, 4096};
    for (std::size_t b = frame.size(); b < lengths[i]; ++b)
      frame.push_back(b % 3 == 0 ? 0xC0 : b % 3 == 1 ? 0xDB : static_cast<std::uint8_t>(b));
    loggen::AppendKissEncoded(log, frame);
  }
  const std::string logPath = folder_.write("long.kss", log);
  const std::string archive = (dir_ / "a.db").string();
  const Result import = Cli("archive import " + Q(archive) + " " + Q(logPath));
  ASSERT_EQ(import.status, 0) << import.err;
  EXPECT_EQ(import.out, "new frames: 6\nnew receptions: 6\nduplicates: 0\nbad lines: 0\n");
  for (const char* command : {"csv --with-time", "json"}) {
    const Result logs = Cli(std::string(command) + " " + Q(logPath));
    const Result fromArchive = Cli(std::string(command) + " --archive " + Q(archive));
    ASSERT_EQ(fromArchive.status, 0) << fromArchive.err;
    EXPECT_EQ(std::count(logs.out.begin(), logs.out.end(), '\n'), 6 + (command[0] == 'c'));
    EXPECT_EQ(WithoutStations(fromArchive.out), logs.out) << command;
  }
}

// A forced format that finds nothing of it in a file says so, as a file of
// no format does: counted as bad and named.
TEST_F(ArchiveCliTest, aForcedFormatThatFindsNothingSaysSo) {
  const std::string text = folder_.write("notes.txt", loggen::Bytes{'h', 'i', '\n'});
  const Result result =
      Cli("archive import --format kiss " + Q((dir_ / "a.db").string()) + " " + Q(text));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "new frames: 0\nnew receptions: 0\nduplicates: 0\nbad lines: 1\n");
  EXPECT_NE(result.err.find("notes.txt: 1 bad: file (no KISS frame in it)"), std::string::npos)
      << result.err;
}

#ifdef QUORVEX_CLI_PLOT
TEST_F(ArchiveCliTest, plotOfAnArchiveIsThePlotOfItsLogs) {
  const std::string log = Pass("pass.kss", 40, false);
  const std::string archive = (dir_ / "a.db").string();
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(log)).status, 0);
  for (const std::string range : {"", " --from '2023-05-01 12:01:00' --to '2023-05-01 12:04:00'"}) {
    const std::string fromLogs = (dir_ / "logs.svg").string();
    const std::string fromArchive = (dir_ / "archive.svg").string();
    const std::string plot = "plot --param 'Battery Volt' --param 'RX RSSI'" + range;
    ASSERT_EQ(Cli(plot + " -o " + Q(fromLogs) + " " + Q(log)).status, 0);
    const Result result = Cli(plot + " --archive " + Q(archive) + " -o " + Q(fromArchive));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testsupport::ReadFile(fromArchive), testsupport::ReadFile(fromLogs)) << range;
  }
}
#endif

TEST_F(ArchiveCliTest, importSaysWhatItAddedAndInfoSummarises) {
  const std::string log = Pass("pass.kss", 5, false);
  const std::string archive = (dir_ / "a.db").string();
  Result first = Cli("archive import " + Q(archive) + " " + Q(log));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "new frames: 5\nnew receptions: 5\nduplicates: 0\nbad lines: 0\n");
  Result again = Cli("archive import --station Other " + Q(archive) + " " + Q(log));
  EXPECT_EQ(again.out, "new frames: 0\nnew receptions: 5\nduplicates: 0\nbad lines: 0\n");
  Result info = Cli("archive info --json " + Q(archive));
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.substr(0, info.out.find(",\"first\"")),
            "{\"frames\":5,\"receptions\":10,\"stations\":[{\"name\":\"Other\",\"receptions\":5},"
            "{\"name\":\"Own station\",\"receptions\":5}]");
  EXPECT_NE(info.out.find("\"first\":\"2023-05-01 12:00:00.000 UTC\""), std::string::npos)
      << info.out;
}

TEST_F(ArchiveCliTest, fromAndToChooseTheRecordsOfATimeRange) {
  const std::string log = Pass("pass.kss", 30, false);
  const std::string archive = (dir_ / "a.db").string();
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(log)).status, 0);
  const Result all = Cli("csv --with-time --archive " + Q(archive));
  const std::vector<std::string> rows = testsupport::SplitCrLfLines(all.out);
  ASSERT_GT(rows.size(), 12u);
  // Rows after the header begin with the reception time; the range takes rows 3 to 10 by
  // their seconds, both ends included.
  const std::string from = rows[3].substr(0, 19), to = rows[10].substr(0, 19);
  const Result range =
      Cli("csv --with-time --archive " + Q(archive) + " --from '" + from + "' --to '" + to + "'");
  std::string expected = rows[0] + "\r\n";  // the header
  for (const std::string& row : rows)
    if (row.substr(0, 19) >= from && row.substr(0, 19) <= to) expected += row + "\r\n";
  EXPECT_EQ(range.out, expected);
}

// The archive of an import is an output: what it must never be.
struct ArchivePathCase {
  const char* name;
  int status;
  const char* inMessage;
};

class ArchivePathTest : public ArchiveCliTest,
                        public testing::WithParamInterface<ArchivePathCase> {};

TEST_P(ArchivePathTest, isRefusedWithoutBlockingOrChangingAnInput) {
  const ArchivePathCase& c = GetParam();
  const std::string log = Pass("log.kss", 3, false);
  const std::string logBytes = testsupport::ReadFile(log);
  std::string archive = (dir_ / "archive.db").string();
  const std::string name = c.name;
  if (name == "theLog") archive = log;
  if (name == "linkToTheLog") fs::create_symlink(log, archive);
  if (name == "folder") fs::create_directory(archive);
  if (name == "fifo") {
    ASSERT_EQ(::mkfifo(archive.c_str(), 0600), 0);
  }
  if (name == "device") archive = "/dev/zero";
  if (name == "danglingLink") fs::create_symlink(dir_ / "nothing.db", archive);
  if (name == "notAnArchive") std::ofstream(archive) << "2023-05-01 12:00:00|A2A2\r\n";
  const Result result = Cli("archive import " + Q(archive) + " " + Q(log));
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.inMessage), std::string::npos) << result.err;
  EXPECT_EQ(testsupport::ReadFile(log), logBytes) << "the log changed";
}

const ArchivePathCase kArchivePaths[] = {
    {"theLog", 1, "is the input"},
    {"linkToTheLog", 1, "is the input"},
    {"folder", 1, "Is a directory"},
    {"fifo", 1, "not a log file or archive"},
    {"device", 1, "not a log file or archive"},
    {"danglingLink", 1, "No such file"},
    {"notAnArchive", 1, "not an archive"},
};

INSTANTIATE_TEST_SUITE_P(Paths, ArchivePathTest, testing::ValuesIn(kArchivePaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveCliTest, usageErrorsAreExitStatusTwo) {
  const std::string log = Pass("log.kss", 1, false);
  for (const std::string& arguments : std::vector<std::string>{
           "csv", "json --archive x.db " + Q(log), "csv --from '2023-05-01 00:00:00' " + Q(log),
        "json --archive x.db --to yesterday", "archive import --window -1 x.db " + Q(log),
        "archive import --format csv x.db " + Q(log), "archive info"}) {
    EXPECT_EQ(Cli(arguments).status, 2) << arguments;
  }
}

}  // namespace
}  // namespace quorvex
