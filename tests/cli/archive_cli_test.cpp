// quorvex-cli archive import and info, and csv and json --archive, run as a
// user's script runs them, against logs the generator wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/store/archive_store.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

using Result = testsupport::RunResult;

class ArchiveCliTest : public testing::Test {
 protected:
  // `runner` goes before the program (another user's, say).
  Result Cli(const std::string& arguments, const std::string& runner = "") {
    // A run that blocks is killed after a minute and fails the test.
    return testsupport::RunShell(runner + " " + kCli + " " + arguments + " </dev/null");
  }

  std::string Q(const std::string& path) { return "'" + path + "'"; }

  // Runs the shell script `script` (written to a file of the folder) after
  // `runner` (another namespace, say); its exit status.
  int Shell(const std::string& script, const std::string& runner = "") {
    const fs::path file = dir_ / "script.sh";
    std::ofstream(file) << script;
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    return testsupport::RunShell(runner + " sh " + Q(file.string()) + " </dev/null", options)
        .status;
  }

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

// Records read on one thread and written on another (batches of a few
// thousand) are the bytes of one thread, also where each record carries
// the stations that heard it.
TEST_F(ArchiveCliTest, twoThreadsWriteTheBytesOfOne) {
  const std::string log = Pass("pass.kss", 10'000, false);
  const std::string later = Pass("later.kss", 50, true, 3);
  const std::string archive = (dir_ / "a.db").string();
  ASSERT_EQ(Cli("archive import --station B " + Q(archive) + " " + Q(later)).status, 0);
  for (const char* station : {"A", "C", "B"})
    ASSERT_EQ(Cli("archive import --station " + std::string(station) + " " + Q(archive) + " " +
                  Q(log))
                  .status,
              0);
  for (const char* command : {"csv --with-time", "json"}) {
    const Result one = Cli(std::string(command) + " --threads 1 --archive " + Q(archive));
    const Result two = Cli(std::string(command) + " --threads 2 --archive " + Q(archive));
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 10'050 + (command[0] == 'c'));
    EXPECT_TRUE(one.out == two.out) << command;
  }
  const Result json = Cli("json --archive " + Q(archive) + " --to '2023-05-01 12:00:00'");
  EXPECT_NE(json.out.find(",\"stations\":[\"B\",\"A\",\"C\"]}\n"), std::string::npos) << json.out;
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

// Three processes import the same logs into one new archive at once: each
// creates it or finds it made, none is shut out, and the archive holds each
// frame once, as one import makes it. Each log is a pass of its own hour,
// so that a frame of a later file lies outside the span an importer noted
// at its first batch.
TEST_F(ArchiveCliTest, importsRunningAtOnceKeepEachFrameOnce) {
  std::string logs;
  for (int hour = 0; hour < 4; ++hour) {
    loggen::PassOptions options;
    options.records = 3000;
    options.seed = static_cast<std::uint32_t>(hour + 1);
    options.start = "2023-05-01 1" + std::to_string(hour) + ":00:00.000";
    logs += " " +
            Q(folder_.write("pass" + std::to_string(hour) + ".kss", loggen::GeneratePass(options)));
  }
  const std::string alone = (dir_ / "alone.db").string();
  ASSERT_EQ(Cli("archive import " + Q(alone) + logs).status, 0);
  const std::string expected = Cli("archive info --json " + Q(alone)).out;
  ASSERT_NE(expected.find("\"frames\":12000,"), std::string::npos) << expected;
  for (int round = 0; round < 5; ++round) {
    const std::string archive = (dir_ / ("shared" + std::to_string(round) + ".db")).string();
    std::string script;
    for (int i = 0; i < 3; ++i) {
      const std::string run = (dir_ / ("run" + std::to_string(i))).string();
      script += "(" + kCli + " archive import " + Q(archive) + logs + " >" + Q(run + ".out") +
                " 2>" + Q(run + ".err") + "; echo $? >" + Q(run + ".status") + ") &\n";
    }
    ASSERT_EQ(Shell(script + "wait\n"), 0);
    for (int i = 0; i < 3; ++i) {
      const std::string run = (dir_ / ("run" + std::to_string(i))).string();
      EXPECT_EQ(testsupport::ReadFile(run + ".status"), "0\n")
          << testsupport::ReadFile(run + ".err");
      EXPECT_EQ(testsupport::ReadFile(run + ".err"), "");
    }
    EXPECT_EQ(Cli("archive info --json " + Q(archive)).out, expected) << "round " << round;
  }
}

// Names that are no file are refused by every command that takes an
// archive, before anything is read, connected or stored.
TEST_F(ArchiveCliTest, namesThatAreNoFileAreRefusedByEveryCommand) {
  const std::string log = Pass("log.kss", 3, false);
  const std::vector<std::string> commands{
      "archive import NAME " + Q(log),
      "archive info NAME",
      "csv --archive NAME",
      "json --archive NAME",
      "push --wait 0 --queue " + Q((dir_ / "q").string()) +
          " --archive NAME http://127.0.0.1:1/write",
      "follow --archive NAME --station S --record " + Q((dir_ / "rec.kss").string()) +
          " 127.0.0.1:1",
#ifdef QUORVEX_CLI_PLOT
      "plot --param 'Battery Volt' -o " + Q((dir_ / "p.png").string()) + " --archive NAME",
#endif
  };
  const fs::path before = fs::current_path();
  fs::create_directory(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  for (const std::string name : {"", ":memory:", "file:x?mode=memory", "file:a.db"}) {
    for (std::string command : commands) {
      command.replace(command.find("NAME"), 4, Q(name));
      const Result result = Cli(command);
      EXPECT_EQ(result.status, 2) << command << "\n" << result.out << result.err;
      EXPECT_NE(result.err.find("not an archive's name"), std::string::npos)
          << command << result.err;
      EXPECT_EQ(result.out.find("new frames"), std::string::npos) << command;
    }
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir_ / "cwd"));
  EXPECT_FALSE(fs::exists(dir_ / "rec.kss"));
}

// What runs `command` in a mount namespace of its own, where a small tmpfs
// is a disk that fills: a user namespace, or root's own; "" where neither
// can be had.
std::string MountNamespace() {
  for (const char* runner : {"unshare -rm", "unshare -m"})
    if (testsupport::RunShell(std::string(runner) + " true").status == 0) return runner;
  return "";
}

// A disk that fills during an import (a tmpfs of 1 MiB): the import ends
// with a clear message and status 1, and the archive is as the last
// committed batch left it.
TEST_F(ArchiveCliTest, aFullDiskEndsTheImportAndKeepsTheArchive) {
  const std::string runner = MountNamespace();
  if (runner.empty()) GTEST_SKIP() << "no mount namespace (neither user namespaces nor root)";
  const std::string small = Pass("small.kss", 5, false);
  const std::string big = Pass("big.kss", 20000, false, 2);
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  const std::string archive = (disk / "a.db").string();
  auto run = [&](const std::string& name, const std::string& arguments) {
    const std::string file = (dir_ / name).string();
    return kCli + " " + arguments + " >" + Q(file + ".out") + " 2>" + Q(file + ".err") +
           "; echo $? >" + Q(file + ".status") + "\n";
  };
  ASSERT_EQ(Shell("mount -t tmpfs -o size=1m tmpfs " + Q(disk.string()) + " || exit 3\n" +
                      run("small", "archive import " + Q(archive) + " " + Q(small)) +
                      run("big", "archive import " + Q(archive) + " " + Q(big) + " " + Q(small)) +
                      run("info", "archive info --json " + Q(archive)),
                  runner),
            0);
  auto read = [&](const std::string& name) { return testsupport::ReadFile(dir_ / name); };
  ASSERT_EQ(read("small.status"), "0\n") << read("small.err");
  EXPECT_EQ(read("big.status"), "1\n") << read("big.err");
  EXPECT_NE(read("big.err").find("database or disk is full; the archive holds the batches "
                                 "committed before; 1 file after it was not imported"),
            std::string::npos)
      << read("big.err");
  EXPECT_EQ(read("big.out"), "new frames: 0\nnew receptions: 0\nduplicates: 0\nbad lines: 0\n");
  EXPECT_EQ(read("info.out").substr(0, read("info.out").find(",\"stations\"")),
            "{\"frames\":5,\"receptions\":5")
      << read("info.err");
}

// Reads of an archive in a folder this user cannot write (another user's,
// or read-only storage) give what they give elsewhere, and no read leaves a
// -wal or -shm beside the archive.
TEST_F(ArchiveCliTest, readsWorkWhereTheFolderCannotBeWrittenAndLeaveNothingBehind) {
  const std::string log = Pass("log.kss", 20, false);
  const fs::path folder = dir_ / "archives";
  fs::create_directory(folder);
  const std::string archive = (folder / "a.db").string();
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(log)).status, 0);
  const std::vector<std::string> reads{
      "archive info " + Q(archive), "archive info --json " + Q(archive),
      "json --archive " + Q(archive), "csv --with-time --archive " + Q(archive)};
  std::vector<std::string> expected;
  for (const std::string& command : reads) {
    const Result result = Cli(command);
    ASSERT_EQ(result.status, 0) << command << result.err;
    expected.push_back(result.out);
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "a.db") << command;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << command;
  }
  // Root writes everywhere: the reads run as the unprivileged user nobody.
  std::string runner;
  if (::geteuid() == 0) {
    runner = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    if (testsupport::RunShell(runner + " " + kCli + " --version").status != 0)
      GTEST_SKIP() << "the unprivileged user cannot run " << kCli;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const Result result = Cli(reads[i], runner);
    EXPECT_EQ(result.status, 0) << reads[i] << "\n" << result.err;
    EXPECT_EQ(result.out, expected[i]) << reads[i];
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Read-only storage: the folder mounted read-only in a namespace of its own.
  const std::string mount = MountNamespace();
  if (mount.empty()) GTEST_SKIP() << "no mount namespace (neither user namespaces nor root)";
  std::string script = "mount --bind " + Q(folder.string()) + " " + Q(folder.string()) +
                       " && mount -o remount,ro,bind " + Q(folder.string()) + " || exit 3\n";
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::string file = (dir_ / ("ro" + std::to_string(i))).string();
    script += kCli + " " + reads[i] + " >" + Q(file + ".out") + " 2>" + Q(file + ".err") +
              "; echo $? >" + Q(file + ".status") + "\n";
  }
  ASSERT_EQ(Shell(script, mount), 0);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const fs::path file = dir_ / ("ro" + std::to_string(i));
    EXPECT_EQ(testsupport::ReadFile(file.string() + ".status"), "0\n")
        << reads[i] << "\n"
        << testsupport::ReadFile(file.string() + ".err");
    EXPECT_EQ(testsupport::ReadFile(file.string() + ".out"), expected[i]) << reads[i];
  }
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every command that only reads an archive leaves its folder as it found
// it: at rest after an import, while follow --archive writes it (its -wal
// and -shm stay, for it) and once follow --archive has ended.
TEST_F(ArchiveCliTest, readingCommandsLeaveTheArchivesFolderAsTheyFoundIt) {
  const fs::path folder = dir_ / "archives";
  fs::create_directory(folder);
  const std::string archive = (folder / "a.db").string();
  const std::vector<std::string> reads{
      "archive info " + Q(archive),
      "archive info --json " + Q(archive),
      "json --archive " + Q(archive),
      "csv --with-time --archive " + Q(archive),
#ifdef QUORVEX_CLI_PLOT
      "plot --param 'Battery Volt' -o " + Q((dir_ / "p.png").string()) + " --archive " + Q(archive),
#endif
  };
  const auto readsLeaveTheFolder = [&](const char* state) {
    SCOPED_TRACE(state);
    const std::vector<std::string> found = Listing(folder);
    for (const std::string& command : reads) {
      const Result result = Cli(command);
      EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
      EXPECT_EQ(Listing(folder), found) << command;
    }
    return found;
  };
  const std::vector<std::string> atRest{"a.db"};
  const std::vector<std::string> beingWritten{"a.db", "a.db-shm", "a.db-wal"};

  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(Pass("first.kss", 20, false))).status, 0);
  EXPECT_EQ(readsLeaveTheFolder("at rest after an import"), atRest);

  loggen::PassOptions second;
  second.records = 20;
  second.seed = 2;
  second.start = "2023-05-01 14:00:00.000";
  testsupport::FakeTnc tnc;
  testsupport::ChildProcess follow;
  const std::string followErr = (dir_ / "follow.err").string();
  ASSERT_TRUE(follow.start({kCli, "follow", "--archive", archive, "--station", "DL0ABC", "--record",
                            (dir_ / "rec.kss").string(), "127.0.0.1:" + std::to_string(tnc.port())},
                           (dir_ / "follow.out").string(), followErr));
  ASSERT_TRUE(tnc.accept());
  tnc.send(loggen::GeneratePass(second));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return Cli("archive info --json " + Q(archive)).out.starts_with("{\"frames\":40,"); },
      std::chrono::seconds(60)))
      << testsupport::ReadFile(followErr);
  EXPECT_EQ(readsLeaveTheFolder("while follow --archive writes it"), beingWritten);

  follow.signal(SIGINT);
  EXPECT_EQ(follow.wait(), 0) << testsupport::ReadFile(followErr);
  EXPECT_EQ(readsLeaveTheFolder("after follow --archive"), atRest);
}

// An archive damaged where its frames lie: the export says the archive is
// corrupt and could not be read, and an existing output stays as it was;
// an output that is the archive itself is refused as the archive.
TEST_F(ArchiveCliTest, aDamagedArchiveIsCalledCorruptAndKeepsTheOutput) {
  const std::string log = Pass("log.kss", 2000, false);
  const std::string archive = (dir_ / "a.db").string();
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(log)).status, 0);
  const std::string output = folder_.write("old.json", std::vector<std::uint8_t>{'o', 'l', 'd'});
  Result same = Cli("json --archive " + Q(archive) + " -o " + Q(archive));
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("is the archive " + archive), std::string::npos) << same.err;
  // The last pages of the file hold the latest frames.
  const auto size = fs::file_size(archive);
  {
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 65536));
    file << std::string(65536, '\xA5');
  }
  const Result result = Cli("json --archive " + Q(archive) + " -o " + Q(output));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("corrupt archive"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("left as it was: the archive could not be read"), std::string::npos)
      << result.err;
  EXPECT_EQ(testsupport::ReadFile(output), "old");
}

// A process that reads the archive (the web view's server) and opens it
// again meanwhile still sees what other processes add. Opening must not
// close a descriptor of the file this process holds locks on through the
// library: the locks would go with it, and the last other process to close
// would then remove the -wal and -shm the reader reads through.
TEST_F(ArchiveCliTest, aReaderThatOpensTheArchiveAgainSeesWhatOthersAdd) {
  const std::string archive = (dir_ / "a.sqlite").string();
  loggen::PassOptions first;
  first.records = 10;
  first.start = "2023-05-01 12:00:00.000";
  loggen::PassOptions second = first;
  second.start = "2023-05-02 12:00:00.000";
  const std::string one = folder_.write("one.kss", loggen::GeneratePass(first));
  const std::string two = folder_.write("two.kss", loggen::GeneratePass(second));
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(one)).status, 0);

  auto reader = archive::OpenSqliteArchive(archive, archive::OpenMode::ReadOnly);
  ASSERT_EQ(reader->summary().telemetryFrames, 10u);
  archive::OpenSqliteArchive(archive, archive::OpenMode::ReadOnly)->summary();
  ASSERT_EQ(Cli("archive import " + Q(archive) + " " + Q(two)).status, 0);
  ASSERT_EQ(Cli("csv --archive " + Q(archive) + " -o " + Q((dir_ / "out.csv").string())).status, 0);

  EXPECT_EQ(reader->summary().telemetryFrames, 20u);
  EXPECT_TRUE(fs::exists(archive + "-wal"));
}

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
