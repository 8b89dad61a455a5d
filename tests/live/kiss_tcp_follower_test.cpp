#include "live/kiss_tcp_follower.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/live/live_test_support.h"
#include "tests/support/fake_tnc.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;

// Runs a follower on its own thread against the test server's port.
class FollowerTest : public testing::Test {
 protected:
  void start(std::uint16_t port) {
    ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    session_ = std::make_unique<TncSession>(TncAddress{"127.0.0.1", port}, decoder_,
                                            std::chrono::milliseconds(100));
    // Each reading of the clock lies 10 s past the last, so every end is told.
    session_->setClock([this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(10 * ++clockReadings_));
    });
    session_->setNews([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      news_.push_back(line);
    });
    // The decoder's count of bytes, read on the follower's thread after each
    // chunk it handed on.
    follower_ = std::make_unique<KissTcpFollower>(*session_, [this] {
      std::lock_guard lock(mutex_);
      bytesTaken_ = decoder_.statistics().bytes;
      taken_.notify_all();
    });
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

  std::string address() const { return "127.0.0.1:" + std::to_string(session_->address().port); }
  // The lines of news that begin with `start`.
  std::vector<std::string> told(const std::string& start) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const std::string& line : news_)
      if (line.starts_with(start)) lines.push_back(line);
    return lines;
  }
  std::size_t connections() { return told("receiving from ").size(); }
  // Sends `bytes` and waits up to 10 s until the follower has taken them, so
  // that they reach it in chunks of their own: nothing later joins them.
  bool sendApart(const Bytes& bytes) {
    server_.send(bytes);
    sent_ += bytes.size();
    return waitUntilTaken();
  }
  // Waits up to 10 s until the follower has taken every byte sent.
  bool waitUntilTaken() {
    std::unique_lock lock(mutex_);
    return taken_.wait_for(lock, std::chrono::seconds(10), [&] { return bytesTaken_ >= sent_; });
  }
  // Waits up to 10 s until `count` lines beginning with `start` were told.
  bool waitUntilTold(const std::string& start, std::size_t count) {
    for (int i = 0; i < 1000 && told(start).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return told(start).size() >= count;
  }

  testsupport::SharedSink sink_;
  KissStreamDecoder decoder_{sink_};
  testsupport::FakeTnc server_;
  std::unique_ptr<TncSession> session_;
  int clockReadings_ = 0;  // on the follower's thread only
  std::mutex mutex_;
  std::vector<std::string> news_;
  std::condition_variable taken_;
  std::uint64_t bytesTaken_ = 0;  // guarded by mutex_
  std::uint64_t sent_ = 0;        // by sendApart()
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
  ASSERT_TRUE(sendApart(Slice(stream, 0, escape + 1)));
  ASSERT_TRUE(sendApart(Slice(stream, escape + 1, 150)));
  ASSERT_TRUE(sendApart(Slice(stream, 150, stream.size())));
  ASSERT_TRUE(sink_.waitFor(2));
  const auto records = sink_.records();
  EXPECT_EQ(testsupport::Counters(records), (std::vector<double>{1, 2}));
  EXPECT_DOUBLE_EQ(records[0].values[3], 19.2);
  EXPECT_DOUBLE_EQ(records[0].values[4], 21.9);
  EXPECT_EQ(connections(), 1u);
}

TEST_F(FollowerTest, fendAloneInASegmentOpensAndClosesFrames) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  const Bytes one = CountedFrame(1), two = CountedFrame(2);
  ASSERT_TRUE(sendApart({0xC0}));
  ASSERT_TRUE(sendApart(one));
  ASSERT_TRUE(sendApart({0xC0}));
  ASSERT_TRUE(sendApart({0xC0}));
  Bytes rest = two;
  rest.push_back(0xC0);
  ASSERT_TRUE(sendApart(rest));
  ASSERT_TRUE(sink_.waitFor(2));
  EXPECT_EQ(testsupport::Counters(sink_.records()), (std::vector<double>{1, 2}));
}

TEST_F(FollowerTest, serverClosingMidFrameLosesOnlyThatFrame) {
  start(server_.port());
  ASSERT_TRUE(server_.accept());
  const Bytes stream = Kiss({CountedFrame(1), CountedFrame(2)});
  ASSERT_TRUE(sendApart(Slice(stream, 0, stream.size() - 50)));
  server_.closeClient();
  ASSERT_TRUE(waitUntilTold("lost ", 1));
  EXPECT_EQ(told("lost ")[0],
            "lost the connection to " + address() + ": closed by the TNC; retrying in 0.1 s");
  // Back again, the TNC goes on in the middle of the lost frame.
  ASSERT_TRUE(server_.accept());
  Bytes next = Slice(stream, stream.size() - 50, stream.size());
  const Bytes three = Kiss({CountedFrame(3)});
  next.insert(next.end(), three.begin(), three.end());
  // Once the follower has taken every byte, no more records can come.
  ASSERT_TRUE(sendApart(next));
  EXPECT_EQ(testsupport::Counters(sink_.records()), (std::vector<double>{1, 3}));
  EXPECT_EQ(connections(), 2u);
}

TEST_F(FollowerTest, refusedConnectionIsReportedAndTriedAgain) {
  const std::uint16_t port = server_.port();
  server_.stopListening();
  start(port);
  ASSERT_TRUE(waitUntilTold("", 3));
  for (const std::string& line : told(""))
    EXPECT_EQ(line, "cannot connect to " + address() + ": Connection refused; retrying in 0.1 s");
  EXPECT_EQ(connections(), 0u);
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
  EXPECT_EQ(connections(), 3u);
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
  EXPECT_TRUE(told("lost ").empty());
  EXPECT_EQ(session_->statusDetail(), "");
}

}  // namespace
}  // namespace quorvex
