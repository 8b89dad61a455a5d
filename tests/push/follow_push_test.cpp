// quorvex-cli follow --push and push against a small in-process TNC and a
// fake write endpoint: the records the follower writes as JSON reach the
// endpoint as line protocol with the same values, and what the endpoint
// could not take waits in the queue for the next run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

#include "base/posix_io.h"
#include "push/field_names.h"
#include "push/line_protocol_writer.h"
#include "tests/live/live_test_support.h"
#include "tests/push/fake_write_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

using testsupport::CountedFrame;
using testsupport::FakeWriteServer;
using testsupport::Kiss;
using testsupport::SplitLines;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

std::string AllBodies(FakeWriteServer& server) {
  std::string all;
  for (const std::string& body : server.acceptedBodies()) all += body;
  return all;
}

// The line a JSON line of follow should have become, by the documented
// rule: station and address tags, fields by name, milliseconds.
std::string ExpectedLine(const std::string& json, const std::string& station) {
  auto text = [&](const std::string& key) {
    const std::size_t start = json.find(key) + key.size();
    return json.substr(start, json.find('"', start) - start);
  };
  std::string line = "quorvex,station=" + station + ",address=";
  push::AppendTagValue(line, text("\"address\":\""), false);
  const std::size_t start = json.find("\"values\":[") + 10;
  std::istringstream values(json.substr(start, json.find(']', start) - start));
  std::size_t i = 0;
  for (std::string value; std::getline(values, value, ','); ++i)
    line += (i == 0 ? " " : ",") + push::ParameterFieldNames()[i] + "=" + value;
  return line + " " + std::to_string(*ReadFormattedReceptionTime(text("\"rxTime\":\"")));
}

class FollowPushTest : public testing::Test {
 protected:
  std::string err() const { return testsupport::ReadFile(folder_ / "err.txt"); }
  bool startFollow(const std::string& url) {
    return follow_.start({kCli, "follow", "--retry", "0.2", "--push", url, "--station", "S1",
                          "--queue", queue_, "127.0.0.1:" + std::to_string(tnc_.port())},
                         (folder_ / "out.txt").string(), (folder_ / "err.txt").string());
  }

  testsupport::TempFolder folder_;
  const std::string queue_ = (folder_ / "queue").string();
  testsupport::FakeTnc tnc_;
  testsupport::ChildProcess follow_;
};

TEST_F(FollowPushTest, eachRecordReachesTheEndpointWithTheValuesFollowWrites) {
  FakeWriteServer endpoint;
  ASSERT_TRUE(startFollow(endpoint.url()));
  ASSERT_TRUE(tnc_.accept());
  tnc_.send(Kiss({CountedFrame(1), CountedFrame(2, true), CountedFrame(3)}));
  // A batch goes a second after its first line, without waiting to fill.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(AllBodies(endpoint)).size() == 3; },
                                     std::chrono::seconds(30)))
      << err();
  follow_.signal(SIGINT);
  EXPECT_EQ(follow_.wait(), 0) << err();

  const std::vector<std::string> json = SplitLines(testsupport::ReadFile(folder_ / "out.txt"));
  const std::vector<std::string> lines = SplitLines(AllBodies(endpoint));
  ASSERT_EQ(json.size(), 3u);
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], ExpectedLine(json[i], "S1"));
  EXPECT_NE(err().find("3 lines sent to " + endpoint.url()), std::string::npos) << err();
}

TEST_F(FollowPushTest, whatTheEndpointCouldNotTakeGoesFirstOnTheNextRun) {
  FakeWriteServer endpoint;
  endpoint.answerAlways(503);
  ASSERT_TRUE(startFollow(endpoint.url()));
  ASSERT_TRUE(tnc_.accept());
  tnc_.send(Kiss({CountedFrame(1), CountedFrame(2)}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return endpoint.requests().size() >= 1; },
                                     std::chrono::seconds(30)))
      << err();
  follow_.signal(SIGTERM);
  EXPECT_EQ(follow_.wait(), 1) << err();
  EXPECT_NE(err().find("2 lines wait in " + queue_), std::string::npos) << err();
  const std::vector<std::string> json = SplitLines(testsupport::ReadFile(folder_ / "out.txt"));
  ASSERT_EQ(json.size(), 2u);

  // The next run, with a log of its own, sends the queue first.
  endpoint.answerAlways(204);
  const std::string log = folder_.write("later.kss", Kiss({CountedFrame(9)}));
  testsupport::ChildProcess push;
  ASSERT_TRUE(push.start({kCli, "push", "--station", "S1", "--queue", queue_, endpoint.url(), log},
                         (folder_ / "push-out.txt").string(), (folder_ / "push-err.txt").string()));
  EXPECT_EQ(push.wait(std::chrono::seconds(60)), 0)
      << testsupport::ReadFile(folder_ / "push-err.txt");
  const std::vector<std::string> bodies = endpoint.acceptedBodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(SplitLines(bodies.front()),
            (std::vector<std::string>{ExpectedLine(json[0], "S1"), ExpectedLine(json[1], "S1")}));
  // The log's record has no reception time: push skips and counts it.
  EXPECT_NE(testsupport::ReadFile(folder_ / "push-err.txt")
                .find("1 record without a reception time skipped"),
            std::string::npos);
}

// Records numbered `from` to `to`, each behind a timestamp frame a second
// after the one before.
testsupport::Bytes TimedRecords(int from, int to) {
  std::vector<testsupport::Bytes> frames;
  for (int n = from; n <= to; ++n) {
    frames.push_back(testsupport::TimestampFrame("2020-02-02 10:00:" + std::string(n < 10 ? "0" : "") +
                                                 std::to_string(n) + ".000 UTC;"));
    frames.push_back(CountedFrame(static_cast<std::uint16_t>(n)));
  }
  return Kiss(frames);
}

TEST_F(FollowPushTest, ctrlCDuringAPushKeepsWhatWasDecodedForTheNextRun) {
  FakeWriteServer endpoint;
  // The log comes through a pipe that stays open, so the push is still
  // reading when it is stopped.
  const std::string pipe = (folder_ / "log.fifo").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  testsupport::ChildProcess push;
  ASSERT_TRUE(push.start({kCli, "push", "--station", "S1", "--queue", queue_, endpoint.url(), pipe},
                         (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  const FileDescriptor writer(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  const testsupport::Bytes first = TimedRecords(1, 3);
  ASSERT_EQ(WriteAll(writer.get(), {reinterpret_cast<const char*>(first.data()), first.size()}), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(AllBodies(endpoint)).size() == 3; },
                                     std::chrono::seconds(30)))
      << err();
  // Held back now: whatever the push has decoded of these must not be lost.
  endpoint.answerAlways(503);
  const testsupport::Bytes second = TimedRecords(4, 6);
  ASSERT_EQ(WriteAll(writer.get(), {reinterpret_cast<const char*>(second.data()), second.size()}), 0);
  push.signal(SIGINT);
  EXPECT_EQ(push.wait(), 1) << err();
  EXPECT_NE(err().find("stopped"), std::string::npos) << err();

  endpoint.answerAlways(204);
  const std::string empty = folder_.write("empty.kss", {});
  testsupport::ChildProcess again;
  ASSERT_TRUE(again.start({kCli, "push", "--queue", queue_, endpoint.url(), empty},
                          (folder_ / "out2.txt").string(), (folder_ / "err2.txt").string()));
  EXPECT_EQ(again.wait(std::chrono::seconds(60)), 0) << testsupport::ReadFile(folder_ / "err2.txt");
  // Every record decoded reached the endpoint, in order, none missing in
  // between: the packet counters first come as 1, 2, 3 … without a gap. A
  // batch whose post the stop broke off after the endpoint had taken it (its
  // answer not yet read) is sent again by the next run, so a counter may
  // come twice, never more.
  const std::vector<std::string> lines = SplitLines(AllBodies(endpoint));
  std::vector<int> firstSeen;
  std::map<int, int> times;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(" packet_counter=");
    ASSERT_NE(at, std::string::npos) << line;
    const int counter = std::stoi(line.substr(at + 16));
    if (++times[counter] == 1) firstSeen.push_back(counter);
    EXPECT_LE(times[counter], 2) << line;
  }
  ASSERT_GE(firstSeen.size(), 3u);
  ASSERT_LE(firstSeen.size(), 6u);
  for (std::size_t i = 0; i < firstSeen.size(); ++i) EXPECT_EQ(firstSeen[i], static_cast<int>(i + 1));
}

// The token reaches the endpoint in its header, from --token-file (its first
// line) before the environment, and no message shows it; a token that
// could break the header is refused before anything is sent.
TEST_F(FollowPushTest, aTokenGoesInItsHeaderOnly) {
  const std::string log = folder_.write("timed.kss", TimedRecords(1, 1));
  const struct {
    const char* file;  // the token file's text; null for no --token-file
    const char* environment;  // QUORVEX_PUSH_TOKEN; null for unset
    int status;
    const char* authorization;  // null: nothing may be sent
  } cases[] = {
      {"tok-FILE-1\n", nullptr, 0, "Token tok-FILE-1"},
      {nullptr, "tok-ENV-2", 0, "Token tok-ENV-2"},
      {"\xEF\xBB\xBF  tok-FILE-3 \r\nsecond line\n", "tok-ENV-4", 0, "Token tok-FILE-3"},
      {nullptr, nullptr, 0, ""},
      {"tok FILE-5\n", nullptr, 1, nullptr},
      {"\n", nullptr, 1, nullptr},
      {nullptr, "tok-ENV-6\r\nX-Injected: 1", 1, nullptr},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    FakeWriteServer endpoint;
    std::vector<std::string> arguments = {kCli, "push", "--wait", "30", "--queue",
                                          (folder_ / ("queue" + std::to_string(row))).string()};
    if (cases[row].file != nullptr) {
      arguments.push_back("--token-file");
      arguments.push_back(folder_.write("token" + std::to_string(row),
                                        testsupport::Bytes(cases[row].file,
                                                           cases[row].file + std::strlen(cases[row].file))));
    }
    arguments.push_back(endpoint.url());
    arguments.push_back(log);
    if (cases[row].environment != nullptr)
      ::setenv("QUORVEX_PUSH_TOKEN", cases[row].environment, 1);
    else
      ::unsetenv("QUORVEX_PUSH_TOKEN");
    testsupport::ChildProcess push;
    ASSERT_TRUE(push.start(arguments, (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
    ::unsetenv("QUORVEX_PUSH_TOKEN");
    EXPECT_EQ(push.wait(std::chrono::seconds(60)), cases[row].status) << row << ": " << err();
    const std::vector<FakeWriteServer::Request> requests = endpoint.requests();
    if (cases[row].authorization == nullptr) {
      EXPECT_TRUE(requests.empty()) << row;
      EXPECT_NE(err().find("token"), std::string::npos) << row << ": " << err();
    } else {
      ASSERT_EQ(requests.size(), 1u) << row << ": " << err();
      EXPECT_EQ(requests[0].authorization, cases[row].authorization) << row;
    }
    EXPECT_EQ(err().find("tok-"), std::string::npos) << row << ": " << err();
    EXPECT_EQ(err().find("tok FILE"), std::string::npos) << row << ": " << err();
  }
}

// Records numbered by `counters`, each behind a timestamp frame of its time.
testsupport::Bytes RecordsAt(const std::vector<std::pair<int, std::string>>& records) {
  std::vector<testsupport::Bytes> frames;
  for (const auto& [counter, time] : records) {
    frames.push_back(testsupport::TimestampFrame(time + " UTC;"));
    frames.push_back(CountedFrame(static_cast<std::uint16_t>(counter)));
  }
  return Kiss(frames);
}

// A record of an archive carries the station that heard it first, at the
// time of that first reception: one line a record, whoever else heard it.
TEST_F(FollowPushTest, archiveRecordsCarryTheStationThatHeardThemFirst) {
  const std::string archive = (folder_ / "mission.db").string();
  const std::string logA = folder_.write(
      "a.kss", RecordsAt({{1, "2020-02-02 10:00:01.000"}, {2, "2020-02-02 10:00:02.000"},
                          {3, "2020-02-02 10:00:03.000"}}));
  const std::string logB = folder_.write(
      "b.kss", RecordsAt({{2, "2020-02-02 10:00:01.500"}, {3, "2020-02-02 10:00:03.500"}}));
  for (const auto& [station, log] : {std::pair{"DL0AAA", logA}, std::pair{"OK1 BBB", logB}}) {
    testsupport::ChildProcess import;
    ASSERT_TRUE(import.start({kCli, "archive", "import", "--station", station, archive, log},
                             (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
    ASSERT_EQ(import.wait(), 0) << err();
  }
  FakeWriteServer endpoint;
  testsupport::ChildProcess push;
  ASSERT_TRUE(push.start({kCli, "push", "--queue", queue_, "--archive", archive, endpoint.url()},
                         (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  ASSERT_EQ(push.wait(std::chrono::seconds(60)), 0) << err();
  const std::vector<std::string> lines = SplitLines(AllBodies(endpoint));
  ASSERT_EQ(lines.size(), 3u);
  const struct {
    const char* station;
    const char* time;
  } expected[] = {{"DL0AAA", " 1580637601000"}, {"OK1\\ BBB", " 1580637601500"},
                  {"DL0AAA", " 1580637603000"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind("quorvex,station=" + std::string(expected[i].station) + ",address=", 0),
              0u)
        << lines[i];
    EXPECT_TRUE(lines[i].ends_with(expected[i].time)) << lines[i];
    EXPECT_NE(lines[i].find(" packet_counter=" + std::to_string(i + 1) + ","), std::string::npos);
  }

  // --station cannot stand beside --archive, which names the stations.
  testsupport::ChildProcess both;
  ASSERT_TRUE(both.start({kCli, "push", "--station", "X", "--queue", queue_, "--archive", archive,
                          endpoint.url()},
                         (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  EXPECT_EQ(both.wait(), 2) << err();
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

using testsupport::FakeWriteServer;
using testsupport::SplitLines;

// An endpoint that takes the post and never answers holds up neither a stop
// nor the end of push --wait: the post under way is broken off and its lines
// wait in the queue. Before, both waited for the post's 30 s time-out; the
// bounds here are generous beside what is asked (a second or two).
TEST_F(FollowPushTest, aStopOrTheEndOfTheWaitHoldsWhileThePostGetsNoAnswer) {
  const struct {
    const char* name;
    bool follow;
    const char* wait;  // push --wait
    bool stop;         // SIGTERM once the post is under way
    const char* said;
  } cases[] = {
      {"push stopped", false, "60", true, "broken off on the stop request"},
      {"push --wait 2", false, "2", false, "broken off at the end of the wait of 2 s"},
      {"follow --push stopped", true, nullptr, true, "broken off at the end of the wait of 2 s"},
  };
  const std::string log = folder_.write("timed.kss", TimedRecords(1, 3));
  // Beyond the batch posted and the two that wait in memory behind it, so
  // that the decoding waits for room when the stop comes.
  loggen::PassOptions big;
  big.records = 25000;
  const std::string bigLog = folder_.write("big.kss", loggen::GeneratePass(big));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWriteServer endpoint;
    endpoint.answerAlways(FakeWriteServer::kNeverAnswer);
    const std::string queue = (folder_ / (std::string("queue-") + c.name)).string();
    testsupport::FakeTnc tnc;
    testsupport::ChildProcess run;
    std::vector<std::string> arguments =
        c.follow ? std::vector<std::string>{kCli, "follow", "--push", endpoint.url(), "--queue",
                                            queue, "127.0.0.1:" + std::to_string(tnc.port())}
                 : std::vector<std::string>{kCli, "push", "--wait", c.wait, "--queue", queue,
                                            endpoint.url(), c.stop ? bigLog : log};
    ASSERT_TRUE(run.start(arguments, (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
    if (c.follow) {
      ASSERT_TRUE(tnc.accept());
      tnc.send(Kiss({CountedFrame(1), CountedFrame(2)}));
    }
    ASSERT_TRUE(endpoint.waitForRequests(1, std::chrono::seconds(60))) << err();
    if (c.stop) run.signal(SIGTERM);
    EXPECT_EQ(run.wait(std::chrono::seconds(c.stop ? 10 : 15)), 1) << err();
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    EXPECT_NE(err().find("wait in " + queue), std::string::npos) << err();
    EXPECT_EQ(err().find("Callback"), std::string::npos) << err();
  }
}

// A stop ends the reading of an archive as it ends the decoding of logs:
// what was read waits in the queue, the rest of the archive is left for the
// next run rather than read into the queue after the stop.
TEST_F(FollowPushTest, aStopEndsTheReadingOfAnArchive) {
  loggen::PassOptions big;
  big.records = 25000;
  const std::string bigLog = folder_.write("big.kss", loggen::GeneratePass(big));
  const std::string archive = (folder_ / "mission.db").string();
  testsupport::ChildProcess import;
  ASSERT_TRUE(import.start({kCli, "archive", "import", "--station", "S", archive, bigLog},
                           (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  ASSERT_EQ(import.wait(), 0) << err();

  FakeWriteServer endpoint;
  endpoint.answerAlways(FakeWriteServer::kNeverAnswer);
  testsupport::ChildProcess push;
  ASSERT_TRUE(push.start({kCli, "push", "--wait", "60", "--queue", queue_, "--archive", archive,
                          endpoint.url()},
                         (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  ASSERT_TRUE(endpoint.waitForRequests(1, std::chrono::seconds(60))) << err();
  push.signal(SIGTERM);
  EXPECT_EQ(push.wait(std::chrono::seconds(10)), 1) << err();
  const std::string said = err();
  const std::size_t wait = said.find(" lines wait in " + queue_);
  ASSERT_NE(wait, std::string::npos) << said;
  const std::size_t start = said.find_last_not_of("0123456789", wait - 1) + 1;
  const unsigned long waiting = std::stoul(said.substr(start, wait - start));
  EXPECT_GT(waiting, 0u) << said;
  EXPECT_LT(waiting, 25000u) << said;
}

// Lines queued for one endpoint never go to another: a run for another
// destination (URL, database, credentials' identity) is refused while they
// wait, and names both without secrets; they keep the station of the run
// that queued them.
TEST_F(FollowPushTest, queuedLinesGoOnlyToTheDestinationTheyWereQueuedFor) {
  const std::string log = folder_.write("timed.kss", TimedRecords(1, 2));
  const std::string later = folder_.write("later.kss", TimedRecords(3, 3));
  FakeWriteServer first, other;
  // Runs that cannot send end at once (--wait 0).
  const auto push = [&](std::vector<std::string> arguments, const char* wait = "0") {
    arguments.insert(arguments.begin(), {kCli, "push", "--wait", wait, "--queue", queue_});
    testsupport::ChildProcess run;
    EXPECT_TRUE(run.start(arguments, (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
    return run.wait(std::chrono::seconds(60));
  };
  first.answerAlways(503);
  ASSERT_EQ(push({"--station", "S1", first.url("/write?db=one"), log}), 1) << err();
  ASSERT_NE(err().find("2 lines wait in"), std::string::npos) << err();

  // The secrets hold a '-', which no temporary folder's name (shown in the
  // messages) does.
  const std::string token = folder_.write("token", {'t', 'k', '-', '1', '\n'});
  const struct {
    std::string url;
    std::vector<std::string> more;
    const char* named;  // this run's destination as the message names it
  } others[] = {
      {other.url("/write?db=one"), {}, "/write?db=one&precision=ms"},
      {first.url("/write?db=two"), {}, "/write?db=two&precision=ms"},
      {"http://ed:pw-2@127.0.0.1:" + std::to_string(first.port()) + "/write?db=one", {},
       "http://***@127.0.0.1"},
      {first.url("/write?db=one"), {"--token-file", token}, "(token "},
  };
  for (const auto& o : others) {
    std::vector<std::string> arguments = o.more;
    arguments.insert(arguments.end(), {"--station", "S2", o.url, later});
    EXPECT_EQ(push(arguments), 2) << o.url << ": " << err();
    EXPECT_NE(err().find("holds 2 lines for " + first.url("/write?db=one&precision=ms") + ", not for"),
              std::string::npos)
        << err();
    EXPECT_NE(err().find(o.named, err().find("not for")), std::string::npos) << err();
    EXPECT_EQ(err().find("pw-2"), std::string::npos) << err();
    EXPECT_EQ(err().find("tk-1"), std::string::npos) << err();
  }
  EXPECT_TRUE(other.requests().empty());
  const std::size_t refusedBefore = first.requests().size();

  // The endpoint they were queued for gets them, with their own station.
  // The run waits until its queue is empty: with --wait 0 the end would give
  // the endpoint one post, and whether the queued lines went before it is a
  // matter of the threads' timing.
  first.answerAlways(204);
  ASSERT_EQ(push({"--station", "S2", first.url("/write?db=one"), later}, "60"), 0) << err();
  const std::vector<std::string> lines = SplitLines(AllBodies(first));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("quorvex,station=S1,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("quorvex,station=S1,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("quorvex,station=S2,", 0), 0u) << lines[2];
  EXPECT_GT(first.requests().size(), refusedBefore);
}

// What keeps push from starting is said plainly: a token file whose first
// line is beyond the limit, and no folder for the queue.
TEST_F(FollowPushTest, aPushThatCannotStartSaysWhatToDo) {
  FakeWriteServer endpoint;
  const std::string log = folder_.write("timed.kss", TimedRecords(1, 1));
  const std::string longToken =
      folder_.write("long-token", testsupport::Bytes(5000, static_cast<std::uint8_t>('a')));
  const struct {
    std::vector<std::string> arguments;
    bool noStateFolder;  // HOME and XDG_STATE_HOME unset
    const char* said;
  } cases[] = {
      {{"--queue", queue_, "--token-file", longToken}, false, "longer than 4096 bytes"},
      {{}, true, "give --queue DIR, or set XDG_STATE_HOME or HOME"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {kCli, "push"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {endpoint.url(), log});
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string savedState = state != nullptr ? state : "";
    if (c.noStateFolder) {
      ::unsetenv("HOME");
      ::unsetenv("XDG_STATE_HOME");
    }
    testsupport::ChildProcess run;
    ASSERT_TRUE(run.start(arguments, (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
    if (home != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
    if (state != nullptr) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 1) << err();
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    EXPECT_EQ(err().find("queue :"), std::string::npos) << err();
    EXPECT_TRUE(endpoint.requests().empty());
  }
}

}  // namespace
}  // namespace quorvex
