#include "live/kiss_tcp_follower.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/live/live_test_support.h"
#include "tests/live/test_server.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;

TEST(ParseTncAddressTest, readsHostAndPort) {
  const struct {
    const char* text;
    const char* host;  // nullptr: not an address
    int port;
  } cases[] = {
      {"localhost:8001", "localhost", 8001},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"[::1]:65535", "::1", 65535},
      {"tnc.example.org:8100", "tnc.example.org", 8100},
      {"localhost", nullptr, 0},
      {"localhost:", nullptr, 0},
      {":8001", nullptr, 0},
      {"localhost:0", nullptr, 0},
      {"localhost:65536", nullptr, 0},
      {"localhost:80a", nullptr, 0},
      {"::1:8001", nullptr, 0},
      {"two words:8001", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto address = ParseTncAddress(c.text);
    ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
  EXPECT_EQ(ParseTncAddress("[::1]:8001")->text(), "[::1]:8001");
  EXPECT_EQ(ParseTncAddress("localhost:8001")->text(), "localhost:8001");
}

// Runs a follower on its own thread against the test server's port.
class FollowerTest : public testing::Test {
 protected:
  void start(std::uint16_t port) {
    ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    KissTcpFollower::Events events;
    events.connected = [this] { ++connects_; };
    events.disconnected = [this](bool wasConnected, const std::string& why) {
      std::lock_guard lock(mutex_);
      drops_.push_back({wasConnected, why});
    };
    follower_ = std::make_unique<KissTcpFollower>(TncAddress{"127.0.0.1", port}, decoder_,
                                                  events, 100);
    thread_ = std::thread([this] { follower_->run(stop_[0]); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    [[maybe_unused]] ssize_t n = ::write(stop_[1], "s", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  void TearDown() override { stop(); }

  std::vector<std::pair<bool, std::string>> drops() {
    std::lock_guard lock(mutex_);
    return drops_;
  }
  // Waits up to 10 s until `count` drops were reported.
  bool waitForDrops(std::size_t count) {
    for (int i = 0; i < 1000 && drops().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return drops().size() >= count;
  }

  testsupport::SharedSink sink_;
  KissStreamDecoder decoder_{sink_};
  testsupport::TestServer server_;
  std::atomic<int> connects_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<bool, std::string>> drops_;
  std::unique_ptr<KissTcpFollower> follower_;
  std::thread thread_;
  int stop_[2] = {-1, -1};
};

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

TEST_F(FollowerTest, frameSplitAcrossSegmentsArrivesWhole) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  const Bytes stream = Kiss({CountedFrame(1, true), CountedFrame(2)});
  // The first cut falls between a FESC and its TFEND (the C0 at position 57).
  const std::size_t escape = 1 + 56;
  ASSERT_EQ(stream[escape], 0xDB);
  ASSERT_EQ(stream[escape + 1], 0xDC);
  server_.send(Slice(stream, 0, escape + 1));
  server_.send(Slice(stream, escape + 1, 150));
  server_.send(Slice(stream, 150, stream.size()));
  ASSERT_TRUE(sink_.waitFor(2));
  const auto records = sink_.records();
  EXPECT_EQ(testsupport::Counters(records), (std::vector<double>{1, 2}));
  EXPECT_DOUBLE_EQ(records[0].values[3], 19.2);
  EXPECT_DOUBLE_EQ(records[0].values[4], 21.9);
  EXPECT_EQ(connects_, 1);
}

TEST_F(FollowerTest, fendAloneInASegmentOpensAndClosesFrames) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  const Bytes one = CountedFrame(1), two = CountedFrame(2);
  server_.send({0xC0});
  server_.send(one);
  server_.send({0xC0});
  server_.send({0xC0});
  Bytes rest = two;
  rest.push_back(0xC0);
  server_.send(rest);
  ASSERT_TRUE(sink_.waitFor(2));
  EXPECT_EQ(testsupport::Counters(sink_.records()), (std::vector<double>{1, 2}));
}

TEST_F(FollowerTest, serverClosingMidFrameLosesOnlyThatFrame) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  const Bytes stream = Kiss({CountedFrame(1), CountedFrame(2)});
  server_.send(Slice(stream, 0, stream.size() - 50));
  server_.closeClient();
  ASSERT_TRUE(waitForDrops(1));
  EXPECT_TRUE(drops()[0].first);
  // Back again, the TNC goes on in the middle of the lost frame.
  ASSERT_TRUE(server_.accept());
  Bytes next = Slice(stream, stream.size() - 50, stream.size());
  const Bytes three = Kiss({CountedFrame(3)});
  next.insert(next.end(), three.begin(), three.end());
  server_.send(next);
  ASSERT_TRUE(sink_.waitFor(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testsupport::Counters(sink_.records()), (std::vector<double>{1, 3}));
  EXPECT_EQ(connects_, 2);
}

TEST_F(FollowerTest, refusedConnectionIsReportedAndTriedAgain) {
  const std::uint16_t port = server_.port();
  server_.stopListening();
  start(port);
  ASSERT_TRUE(waitForDrops(3));
  for (const auto& [wasConnected, why] : drops()) {
    EXPECT_FALSE(wasConnected);
    EXPECT_EQ(why, "Connection refused");
  }
  EXPECT_EQ(connects_, 0);
  EXPECT_TRUE(sink_.records().empty());
}

TEST_F(FollowerTest, reconnectsAfterADropAndGoesOn) {
  start(server_.port());
  for (std::uint16_t counter = 1; counter <= 3; ++counter) {
    ASSERT_TRUE(server_.accept()) << counter;
    server_.send(Kiss({CountedFrame(counter)}));
    ASSERT_TRUE(sink_.waitFor(counter));
    server_.closeClient();
  }
  EXPECT_EQ(testsupport::Counters(sink_.records()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(connects_, 3);
}

TEST_F(FollowerTest, stopKeepsWhatTheSocketHoldsAlready) {
  sink_.holdAt(1);
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(1)}));
  ASSERT_TRUE(sink_.waitUntilHeld());
  // While the follower is busy with the first frame, 199 more reach its
  // socket, and then the stop request comes.
  std::vector<Bytes> more;
  for (std::uint16_t counter = 2; counter <= 200; ++counter) more.push_back(CountedFrame(counter));
  server_.send(Kiss(more));
  ASSERT_TRUE(server_.waitUntilDelivered());
  ASSERT_EQ(::write(stop_[1], "s", 1), 1);
  sink_.release();
  stop();
  std::vector<double> expected;
  for (int counter = 1; counter <= 200; ++counter) expected.push_back(counter);
  EXPECT_EQ(testsupport::Counters(sink_.records()), expected);
}

TEST_F(FollowerTest, stopEndsTheRunWhileConnected) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  server_.send(Kiss({CountedFrame(1)}));
  ASSERT_TRUE(sink_.waitFor(1));
  const auto before = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_TRUE(drops().empty());
}

}  // namespace
}  // namespace quorvex
