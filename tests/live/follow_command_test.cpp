// quorvex-cli follow against a small in-process TNC.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/live/child_process.h"
#include "tests/live/live_test_support.h"
#include "tests/live/test_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/files.h"

namespace quorvex {
namespace {

using testsupport::CountedFrame;
using testsupport::Kiss;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FollowCommandTest : public testing::Test {
 protected:
  std::string out() const { return testsupport::ReadFile(folder_ / "out.txt"); }
  std::string err() const { return testsupport::ReadFile(folder_ / "err.txt"); }
  bool startFollow(std::vector<std::string> options) {
    std::vector<std::string> arguments = {kCli, "follow", "--retry", "0.2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("127.0.0.1:" + std::to_string(server_.port()));
    return cli_.start(arguments, (folder_ / "out.txt").string(), (folder_ / "err.txt").string());
  }

  testsupport::TempFolder folder_;
  testsupport::TestServer server_;
  testsupport::ChildProcess cli_;
};

TEST_F(FollowCommandTest, writesEachRecordAsItArrivesAndEndsCleanlyOnSigint) {
  const std::string record = (folder_ / "rec.kss").string();
  ASSERT_TRUE(startFollow({"--record", record}));
  ASSERT_TRUE(server_.accept());
  for (std::uint16_t counter = 1; counter <= 3; ++counter) {
    server_.send(Kiss({CountedFrame(counter, counter == 2)}));
    // Each record is out before the next frame comes.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Lines(out()).size() == counter; })) << out();
  }
  // A drop and a reconnect.
  server_.closeClient();
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(4)}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Lines(out()).size() == 4; }));
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 0) << err();

  const std::vector<std::string> lines = Lines(out());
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
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Lines(out()).size() == 3; })) << out();
  cli_.signal(SIGTERM);
  EXPECT_EQ(cli_.wait(), 0) << err();

  testsupport::ChildProcess csv;
  ASSERT_TRUE(csv.start({kCli, "csv", "--with-time", record}, (folder_ / "csv.txt").string(),
                        (folder_ / "csv-err.txt").string()));
  EXPECT_EQ(csv.wait(), 0);
  EXPECT_EQ(out(), testsupport::ReadFile(folder_ / "csv.txt"));
  EXPECT_EQ(Lines(out())[1].substr(0, 2), "20");
}

TEST_F(FollowCommandTest, refusedConnectionIsRetriedUntilStopped) {
  server_.stopListening();
  ASSERT_TRUE(startFollow({}));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const std::string text = err();
    const auto first = text.find("Connection refused");
    return first != std::string::npos && text.find("Connection refused", first + 1) != std::string::npos;
  })) << err();
  cli_.signal(SIGTERM);
  EXPECT_EQ(cli_.wait(), 0);
  EXPECT_EQ(out(), "");
}

TEST_F(FollowCommandTest, wrongAddressOrRecordingIsReported) {
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{kCli, "follow", "localhost"}, 2},
      {{kCli, "follow", "localhost:0"}, 2},
      {{kCli, "follow", "--format", "xml", "localhost:8001"}, 2},
      {{kCli, "follow", "--record", (folder_ / "no" / "such.kss").string(), "localhost:8001"}, 1},
  };
  for (const auto& c : cases) {
    testsupport::ChildProcess cli;
    ASSERT_TRUE(cli.start(c.arguments, (folder_ / "o.txt").string(), (folder_ / "e.txt").string()));
    EXPECT_EQ(cli.wait(), c.status) << c.arguments.back();
    EXPECT_NE(testsupport::ReadFile(folder_ / "e.txt"), "");
  }
}

}  // namespace
}  // namespace quorvex
