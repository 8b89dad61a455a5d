// quorvex-cli follow against a small in-process TNC.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "tests/live/live_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;
using testsupport::SplitLines;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

// How many lines of `text` hold `part`.
std::size_t LinesWith(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& line : SplitLines(text)) count += line.find(part) != std::string::npos;
  return count;
}

// The frames of a flooding TNC: a block of 50 telemetry frames.
Bytes FloodBlock() {
  std::vector<Bytes> frames;
  for (std::uint16_t counter = 1; counter <= 50; ++counter) frames.push_back(CountedFrame(counter));
  return Kiss(frames);
}

class FollowCommandTest : public testing::Test {
 protected:
  std::string out() const { return testsupport::ReadFile(folder_ / "out.txt"); }
  std::string err() const { return testsupport::ReadFile(folder_ / "err.txt"); }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  bool startFollow(std::vector<std::string> options, const std::string& stdoutPath = "") {
    std::vector<std::string> arguments = {kCli, "follow", "--retry", "0.2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(address());
    return cli_.start(arguments, stdoutPath.empty() ? (folder_ / "out.txt").string() : stdoutPath,
                      (folder_ / "err.txt").string());
  }

  testsupport::TempFolder folder_;
  testsupport::FakeTnc server_;
  testsupport::ChildProcess cli_;
};

TEST_F(FollowCommandTest, writesEachRecordAsItArrivesAndEndsCleanlyOnSigint) {
  const std::string record = (folder_ / "rec.kss").string();
  ASSERT_TRUE(startFollow({"--record", record}));
  ASSERT_TRUE(server_.accept());
  for (std::uint16_t counter = 1; counter <= 3; ++counter) {
    server_.send(Kiss({CountedFrame(counter, counter == 2)}));
    // Each record is out before the next frame comes.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == counter; }))
        << out();
  }
  // A drop and a reconnect.
  server_.closeClient();
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(4)}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == 4; }));
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 0) << err();

  const std::vector<std::string> lines = SplitLines(out());
  ASSERT_EQ(lines.size(), 4u);
  const std::regex line(
      R"(\{"record":(\d),"rxTime":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC","address":"ABCDE -> QQ5XYZ","tag":"\\u0000\\u0000\\u0000\\u0000","values":\[(\d+),.*\]\})");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line)) << lines[i];
    EXPECT_EQ(match[1], std::to_string(i + 1));
    EXPECT_EQ(match[2], std::to_string(i + 1));
  }
  EXPECT_NE(lines[1].find(",19.2,21.9,19.2,"), std::string::npos) << lines[1];
  EXPECT_NE(err().find("lost the connection to 127.0.0.1:"), std::string::npos) << err();

  // The recording reopens to the very same records and times.
  testsupport::ChildProcess reopen;
  ASSERT_TRUE(reopen.start({kCli, "json", record}, (folder_ / "reopened.txt").string(),
                           (folder_ / "reopen-err.txt").string()));
  EXPECT_EQ(reopen.wait(), 0);
  EXPECT_EQ(testsupport::ReadFile(folder_ / "reopened.txt"), out());
}

TEST_F(FollowCommandTest, csvRowsAreThoseOfCsvWithTime) {
  const std::string record = (folder_ / "rec.kss").string();
  ASSERT_TRUE(startFollow({"--format", "csv", "--record", record}));
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(7), CountedFrame(8)}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == 3; })) << out();
  cli_.signal(SIGTERM);
  EXPECT_EQ(cli_.wait(), 0) << err();

  testsupport::ChildProcess csv;
  ASSERT_TRUE(csv.start({kCli, "csv", "--with-time", record}, (folder_ / "csv.txt").string(),
                        (folder_ / "csv-err.txt").string()));
  EXPECT_EQ(csv.wait(), 0);
  EXPECT_EQ(out(), testsupport::ReadFile(folder_ / "csv.txt"));
  EXPECT_EQ(SplitLines(out())[1].substr(0, 2), "20");
}

// A refused connection is told with the wait before the next attempt, and
// tried again until the run is stopped. How often a repeated failure is told
// (at most once every 5 s, with how often it was held back) is the session's
// rule, proved on a fake clock (tnc_session_test); the next case shows the
// program holding back repeated words.
TEST_F(FollowCommandTest, refusedConnectionIsToldAndRetriedUntilStopped) {
  server_.stopListening();
  ASSERT_TRUE(startFollow({}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return LinesWith(err(), "Connection refused") >= 1; },
                                     std::chrono::seconds(30)))
      << err();
  cli_.signal(SIGTERM);
  EXPECT_EQ(cli_.wait(), 0);
  EXPECT_EQ(out(), "");
  const std::vector<std::string> lines = SplitLines(err());
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "quorvex-cli: cannot connect to " + address() +
                          ": Connection refused; retrying in 0.2 s");
}

// A TNC that takes every connection and closes it at once: each drop and
// reconnect is not told again within a few seconds, and the last word told
// still gives the state of the connection.
TEST_F(FollowCommandTest, connectionsThatComeAndGoAreToldSeldom) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(startFollow({}));
  for (int connection = 1; connection <= 12; ++connection) {
    ASSERT_TRUE(server_.accept()) << connection;
    server_.closeClient();
  }
  // This one stays; once its frame is out, the connection has been told of.
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(1)}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == 1; }));
  cli_.signal(SIGTERM);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(cli_.wait(), 0);
  const std::size_t lost = LinesWith(err(), "lost the connection to " + address());
  const std::size_t receiving = LinesWith(err(), "receiving from " + address());
  EXPECT_GE(lost, 1u) << err();
  EXPECT_LE(lost, 1 + seconds.count() / 4.5) << err();
  EXPECT_LE(receiving, lost + 1) << err();
  // The line before the summary says that it is receiving.
  const std::vector<std::string> lines = SplitLines(err());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "quorvex-cli: receiving from " + address()) << err();
}

// SIGINT, SIGTERM and SIGHUP end the run cleanly, with its summary, also
// while a write to standard output blocks because nobody reads it.
TEST_F(FollowCommandTest, stopSignalEndsTheRunWhileStandardOutputBlocks) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const int capacity = ::fcntl(pipe[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    testsupport::ChildProcess cli;
    cli.setStdout(pipe[1]);
    ASSERT_TRUE(cli.start({kCli, "follow", address()}, "", (folder_ / "err.txt").string()));
    ::close(pipe[1]);
    ASSERT_TRUE(server_.accept()) << signal;
    server_.startFlood(FloodBlock());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      int held = 0;
      // Full: records of about 300 bytes leave less than 512 bytes of a page free.
      return ::ioctl(pipe[0], FIONREAD, &held) == 0 && held > capacity - capacity / 4096 * 512;
    })) << signal << ": " << err();
    cli.signal(signal);
    EXPECT_EQ(cli.wait(std::chrono::seconds(20)), 0) << signal << ": " << err();
    server_.closeClient();

    // The summary counts the records that went out whole, and no more.
    std::string written(static_cast<std::size_t>(capacity), '\0');
    const ssize_t got = ::read(pipe[0], written.data(), written.size());
    ::close(pipe[0]);
    ASSERT_GT(got, 0);
    written.resize(static_cast<std::size_t>(got));
    const auto lines = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n'));
    EXPECT_NE(err().find("quorvex-cli: stopped after " + std::to_string(lines) + " records from " +
                         address() + "\n"),
              std::string::npos)
        << signal << ": " << err();
  }
}

// The summary counts only records written whole and says how many frames
// the recording holds when some could not be written to it.
TEST_F(FollowCommandTest, summaryCountsWhatWasWrittenAndRecorded) {
  constexpr std::size_t kLimit = 64 << 10;  // no file may grow beyond
  const std::size_t pair =
      Kiss({testsupport::TimestampFrame("2026-12-13 03:20:04.000 UTC"), CountedFrame(1)}).size();
  const std::string record = (folder_ / "rec.kss").string();
  const struct {
    std::size_t recordRoom;  // bytes left for the recording; SIZE_MAX: no recording
    std::string stdoutPath;  // "" for out.txt
    std::uint16_t frames;
    std::size_t lines;
    std::string summary;
    const char* more;  // the last line of standard error
    int status;
  } cases[] = {
      {0, "", 1, 1, "stopped after 1 record from %A; 0 of 1 frame recorded in %R",
       "quorvex-cli: 1 frame could not be recorded", 1},
      {pair, "", 2, 2, "stopped after 2 records from %A; 1 of 2 frames recorded in %R",
       "quorvex-cli: 1 frame could not be recorded", 1},
      {SIZE_MAX, "/dev/full", 1, 0, "stopped after 0 records from %A",
       "quorvex-cli: cannot write standard output: No space left on device", 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder_ / "out.txt");
    std::vector<std::string> options;
    if (c.recordRoom != SIZE_MAX) {
      folder_.write("rec.kss", Bytes(kLimit - c.recordRoom, 0));
      options = {"--record", record};
    }
    cli_.limitFileSize(kLimit);
    ASSERT_TRUE(startFollow(options, c.stdoutPath));
    ASSERT_TRUE(server_.accept());
    std::vector<Bytes> frames;
    for (std::uint16_t counter = 1; counter <= c.frames; ++counter)
      frames.push_back(CountedFrame(counter));
    server_.send(Kiss(frames));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      return SplitLines(out()).size() == c.lines && err().find("cannot write ") != std::string::npos;
    })) << err();
    // A failed standard output ends the run by itself; a stop signal then
    // could meet the program on its way out, after its handlers are gone.
    if (c.stdoutPath.empty()) cli_.signal(SIGTERM);
    EXPECT_EQ(cli_.wait(), c.status) << err();
    std::string summary = std::regex_replace(c.summary, std::regex("%A"), address());
    summary = std::regex_replace(summary, std::regex("%R"), record);
    const std::vector<std::string> lines = SplitLines(err());
    ASSERT_GE(lines.size(), 2u) << err();
    EXPECT_EQ(lines[lines.size() - 2], "quorvex-cli: " + summary);
    EXPECT_EQ(lines.back(), c.more);
    server_.closeClient();
  }
}

TEST_F(FollowCommandTest, wrongArgumentsOrRecordingAreRefusedBeforeConnecting) {
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string odd = (folder_ / "a\x1b[2Jb" / "x.kss").string();
  const struct {
    std::vector<std::string> options;
    int status;
    std::string message;  // part of standard error
  } cases[] = {
      {{"--retry", "nan"}, 2, "--retry"},
      {{"--retry", "inf"}, 2, "--retry"},
      {{"--retry", "1e400"}, 2, "--retry"},
      {{"--retry", "-1"}, 2, "--retry"},
      {{"--retry", "0.05"}, 2, "--retry"},
      {{"--format", "xml"}, 2, "--format"},
      {{"--record", (folder_ / "no" / "such.kss").string()}, 1, "No such file or directory"},
      {{"--record", fifo}, 1, "cannot write " + fifo + ": not a regular file (a FIFO)"},
      {{"--record", folder_.path().string()}, 1, "not a regular file (a folder)"},
      {{"--record", "/dev/null"}, 1, "cannot write /dev/null: not a regular file (a device)"},
      // Control bytes in a path are shown, not sent to the terminal.
      {{"--record", odd}, 1, "a\\x1b[2Jb"},
      // A usage error makes no recording.
      {{"--station", "S", "--record", (folder_ / "unmade.kss").string()},
       2,
       "--station names the station of --push or --archive"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {kCli, "follow"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(address());
    testsupport::ChildProcess cli;
    ASSERT_TRUE(cli.start(arguments, (folder_ / "o.txt").string(), (folder_ / "e.txt").string()));
    EXPECT_EQ(cli.wait(), c.status) << c.options.back();
    const std::string err = testsupport::ReadFile(folder_ / "e.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_FALSE(server_.accept(0)) << c.options.back();
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "unmade.kss"));
  for (const char* address : {"localhost", "localhost:0"}) {
    testsupport::ChildProcess cli;
    ASSERT_TRUE(cli.start({kCli, "follow", address}, (folder_ / "o.txt").string(),
                          (folder_ / "e.txt").string()));
    EXPECT_EQ(cli.wait(), 2) << address;
  }
}

}  // namespace
}  // namespace quorvex
