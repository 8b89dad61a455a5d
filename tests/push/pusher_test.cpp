#include "push/pusher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "push/curl_endpoint.h"
#include "tests/push/fake_write_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_folder.h"

namespace quorvex::push {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::FakeWriteServer;

std::string Line(int n) {
  return "quorvex,station=s packet_counter=" + std::to_string(n) + " " + std::to_string(n) + "\n";
}
std::string Lines(int from, int to) {
  std::string lines;
  for (int n = from; n <= to; ++n) lines += Line(n);
  return lines;
}

// A sender against a write URL with a queue in a temporary folder; what it
// says is kept.
class PusherTest : public testing::Test {
 protected:
  std::unique_ptr<Pusher> start(const std::string& url, PushSettings settings,
                                std::uint64_t queueLimit = 1 << 20, int stopFd = -1) {
    std::string written, error;
    EXPECT_TRUE(WriteUrl(url, written, error)) << error;
    endpoint_ = std::make_unique<CurlEndpoint>(written);
    queue_ = std::make_unique<DiskQueue>();
    EXPECT_TRUE(queue_->open((folder_ / "queue").string(), queueLimit, QueueDestination(written, ""))) << queue_->error();
    return std::make_unique<Pusher>(*endpoint_, *queue_, MaskedUrl(url), "QUEUE", settings,
                                    [this](const std::string& line) {
                                      std::lock_guard lock(mutex_);
                                      news_ += line + "\n";
                                    },
                                    stopFd);
  }
  std::string news() {
    std::lock_guard lock(mutex_);
    return news_;
  }
  static PushSettings Settings(std::size_t batchLines) {
    PushSettings settings;
    settings.batchLines = batchLines;
    settings.batchAge = 1h;
    settings.firstRetry = 10ms;
    settings.longestRetry = 40ms;
    return settings;
  }

  testsupport::TempFolder folder_;
  std::unique_ptr<CurlEndpoint> endpoint_;
  std::unique_ptr<DiskQueue> queue_;
  std::mutex mutex_;
  std::string news_;
};

TEST_F(PusherTest, sendsFullBatchesInOrderAndTheRestAtTheEnd) {
  FakeWriteServer server;
  auto pusher = start(server.url(), Settings(3));
  for (int n = 1; n <= 7; ++n) pusher->write(Line(n));
  const PushCounts counts = pusher->finish(Clock::now() + 60s);
  EXPECT_EQ(server.acceptedBodies(),
            (std::vector<std::string>{Lines(1, 3), Lines(4, 6), Lines(7, 7)}));
  EXPECT_EQ(server.requests().at(0).target, "/write?precision=ms");
  EXPECT_EQ(counts.linesSent, 7u);
  EXPECT_EQ(counts.linesQueued + counts.linesDropped + counts.linesRejected, 0u);
  EXPECT_EQ(news(), "");
}

TEST_F(PusherTest, aBatchGoesOnceItsFirstLineIsOldWithoutWaitingToFill) {
  FakeWriteServer server;
  PushSettings settings = Settings(5000);
  settings.batchAge = 20ms;
  auto pusher = start(server.url(), settings);
  pusher->write(Line(1));
  ASSERT_TRUE(server.waitForRequests(1, 60s));
  EXPECT_EQ(server.acceptedBodies(), std::vector<std::string>{Line(1)});
  pusher->finish(Clock::now() + 60s);
}

TEST_F(PusherTest, whileTheEndpointFailsBatchesWaitOnDiskAndGoFirstInOrderWithBackOff) {
  FakeWriteServer server({503, 503, 503, 500, 429});
  auto pusher = start(server.url(), Settings(2));
  for (int n = 1; n <= 6; ++n) pusher->write(Line(n));
  const PushCounts counts = pusher->finish(Clock::now() + 60s);

  EXPECT_EQ(server.acceptedBodies(),
            (std::vector<std::string>{Lines(1, 2), Lines(3, 4), Lines(5, 6)}));
  EXPECT_EQ(counts.linesSent, 6u);
  EXPECT_EQ(counts.linesQueued, 0u);
  EXPECT_TRUE(queue_->empty());
  // Each failed attempt was the oldest batch again, after a back-off that
  // doubled from 10 ms up to its ceiling of 40 ms.
  const std::vector<FakeWriteServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 8u);
  const std::chrono::milliseconds waits[] = {10ms, 20ms, 40ms, 40ms, 40ms};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].body, Lines(1, 2));
    EXPECT_GE(requests[i + 1].at - requests[i].at, waits[i]) << "attempt " << i + 2;
  }
  // One word when it failed, one when it came back.
  EXPECT_NE(news().find("cannot send to " + server.url() + ": HTTP status 503"), std::string::npos)
      << news();
  EXPECT_NE(news().find("again after 5 failed attempts"), std::string::npos) << news();
}

TEST_F(PusherTest, theQueueSurvivesARestartAndGoesBeforeNewLines) {
  FakeWriteServer server;
  server.answerAlways(503);
  {
    auto pusher = start(server.url(), Settings(2));
    for (int n = 1; n <= 5; ++n) pusher->write(Line(n));
    const PushCounts counts = pusher->finish(Clock::now());
    EXPECT_EQ(counts.linesSent, 0u);
    EXPECT_EQ(counts.linesQueued, 5u);
  }
  endpoint_.reset();
  queue_.reset();  // the program ends; the lock goes with it

  server.answerAlways(204);
  auto pusher = start(server.url(), Settings(2));
  EXPECT_EQ(queue_->lines(), 5u);
  pusher->write(Line(6));
  const PushCounts counts = pusher->finish(Clock::now() + 60s);
  EXPECT_EQ(server.acceptedBodies(),
            (std::vector<std::string>{Lines(1, 2), Lines(3, 4), Lines(5, 5), Lines(6, 6)}));
  EXPECT_EQ(counts.linesSent, 6u);
  EXPECT_EQ(counts.linesQueued, 0u);
}

TEST_F(PusherTest, aFullQueueDropsTheOldestAndSaysSo) {
  FakeWriteServer server;
  server.answerAlways(503);
  const std::uint64_t limit = Lines(5, 10).size();  // room for the three newest batches
  auto pusher = start(server.url(), Settings(2), limit);
  for (int n = 1; n <= 10; ++n) pusher->write(Line(n));
  const PushCounts counts = pusher->finish(Clock::now());
  EXPECT_LE(queue_->bytes(), limit);
  EXPECT_EQ(counts.linesQueued, 6u);
  EXPECT_EQ(counts.linesDropped, 4u);
  std::string batch;
  std::uint64_t lines = 0;
  ASSERT_TRUE(queue_->readFront(batch, lines));
  EXPECT_EQ(batch, Lines(5, 6));  // the newest are kept
  EXPECT_NE(news().find("QUEUE is full"), std::string::npos) << news();
}

TEST_F(PusherTest, aBatchTheEndpointRefusesIsDroppedAndTheNextGoOn) {
  FakeWriteServer server({204, 400});
  auto pusher = start(server.url(), Settings(1));
  for (int n = 1; n <= 3; ++n) pusher->write(Line(n));
  const PushCounts counts = pusher->finish(Clock::now() + 60s);
  EXPECT_EQ(server.acceptedBodies(), (std::vector<std::string>{Line(1), Line(3)}));
  EXPECT_EQ(counts.linesSent, 2u);
  EXPECT_EQ(counts.linesRejected, 1u);
  EXPECT_NE(news().find("refused 1 line (HTTP status 400"), std::string::npos) << news();
}

TEST_F(PusherTest, credentialsAreSentButNeverShown) {
  FakeWriteServer server;
  server.answerAlways(401);
  // The answer quotes the header it was sent: "Basic b3A6aHVudGVyMg==".
  server.echoAuthorization();
  const std::string url =
      "http://op:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/write?db=d&p=pa55";
  auto pusher = start(url, Settings(1));
  pusher->write(Line(1));
  ASSERT_TRUE(server.waitForRequests(1, 60s));
  pusher->finish(Clock::now());
  EXPECT_EQ(server.requests().at(0).authorization, "Basic b3A6aHVudGVyMg==");  // op:hunter2
  EXPECT_EQ(server.requests().at(0).target, "/write?db=d&p=pa55&precision=ms");
  EXPECT_NE(news().find("http://***@127.0.0.1"), std::string::npos) << news();
  EXPECT_EQ(news().find("hunter2"), std::string::npos) << news();
  EXPECT_EQ(news().find("pa55"), std::string::npos) << news();
  EXPECT_EQ(news().find("b3A6aHVudGVyMg"), std::string::npos) << news();
  EXPECT_NE(news().find("Authorization: Basic ***"), std::string::npos) << news();
}

// An endpoint whose posts each wait until the test lets them go and are
// then taken; cancel() breaks off a waiting post and every later one.
class GatedEndpoint : public Endpoint {
 public:
  PostOutcome post(std::string_view lines) override {
    std::unique_lock lock(mutex_);
    const std::size_t number = ++begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= number || cancelled_; });
    PostOutcome outcome;
    if (cancelled_) {
      outcome.error = kBrokenOff;
      return outcome;
    }
    taken_.emplace_back(lines);
    outcome.kind = PostOutcome::Sent;
    outcome.httpStatus = 204;
    return outcome;
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // Lets the posts up to the `count`th go.
  void release(std::size_t count) {
    std::lock_guard lock(mutex_);
    released_ = count;
    changed_.notify_all();
  }
  // Waits until `count` posts have begun, or a cancel came.
  bool waitForPosts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return begun_ >= count || cancelled_; }) &&
           begun_ >= count;
  }
  std::size_t begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t released_ = 0;
  bool cancelled_ = false;
  std::vector<std::string> taken_;
};

// The end's one try (push --wait 0) is a post the end begins: a post under
// way when the end begins, of lines an earlier run queued say, is not it.
// Once the try is over and the wait has passed, no further post begins.
// Before, the answer of the post under way counted as the try, and the next
// post began anyway, only to be broken off, after the endpoint may have
// taken it.
TEST_F(PusherTest, theEndsTryIsAPostItBeginsAndNoneBeginsAfterIt) {
  // The fault showed in some of the rounds, as the threads met.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    GatedEndpoint endpoint;
    DiskQueue queue;
    ASSERT_TRUE(queue.open((folder_ / ("queue" + std::to_string(round))).string(), 1 << 20, "here"))
        << queue.error();
    Pusher pusher(endpoint, queue, "URL", "QUEUE", Settings(2), [](const std::string&) {});
    pusher.write(Lines(1, 2));  // a full batch: posted at once, and held
    ASSERT_TRUE(endpoint.waitForPosts(1));
    pusher.write(Lines(3, 4));  // a full batch, waiting in memory
    pusher.write(Line(5));      // waits for the end
    // The answer comes while the end begins, as the end has no time to wait
    // (now and then just before); each later post is answered once begun.
    std::thread answer([&] {
      for (std::size_t post = 1; post == 1 || endpoint.waitForPosts(post); ++post)
        endpoint.release(post);
    });
    const PushCounts counts = pusher.finish(Clock::now());
    answer.join();
    // The post under way when the end began and the end's own; all three
    // where the first was answered before the end began.
    EXPECT_GE(counts.linesSent, 4u);
    EXPECT_EQ(counts.linesSent + counts.linesQueued, 5u);
    const std::vector<std::string> batches = {Lines(1, 2), Lines(3, 4), Lines(5, 5)};
    EXPECT_EQ(endpoint.taken(),
              std::vector<std::string>(batches.begin(), batches.begin() + (counts.linesSent + 1) / 2));
    // None began only to be broken off.
    EXPECT_EQ(endpoint.begun(), endpoint.taken().size());
    EXPECT_FALSE(counts.brokenOff);
  }
}

// An endpoint that takes a post and never answers holds neither a stop nor
// the end of the wait: the post is broken off, its lines and those behind
// it go to the queue. The bounds are generous; the post's own time-out,
// which held both before, is 30 s.
TEST_F(PusherTest, aStopBreaksOffAPostThatGetsNoAnswerAndFreesTheWriter) {
  FakeWriteServer server;
  server.answerAlways(FakeWriteServer::kNeverAnswer);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const FileDescriptor stopRead(stop[0]), stopWrite(stop[1]);
  auto pusher = start(server.url(), Settings(2), 1 << 20, stopRead.get());
  // Two batches wait in memory behind the one posted, so the writer waits
  // for room: the stop must free it too.
  std::thread writer([&] {
    for (int n = 1; n <= 10; ++n) pusher->write(Line(n));
  });
  ASSERT_TRUE(server.waitForRequests(1, 60s));
  const Clock::time_point asked = Clock::now();
  ASSERT_EQ(::write(stopWrite.get(), "s", 1), 1);
  writer.join();
  const PushCounts counts = pusher->finish(Clock::now() + 24h, stopRead.get());
  EXPECT_LT(Clock::now() - asked, 15s);
  EXPECT_TRUE(counts.brokenOff);
  EXPECT_EQ(counts.linesSent, 0u);
  // Every line written, also those written after the stop, waits on disk.
  EXPECT_EQ(counts.linesQueued, 10u);
  EXPECT_EQ(queue_->lines(), 10u);
  EXPECT_EQ(news().find("Callback"), std::string::npos) << news();
  EXPECT_EQ(news().find("cannot send"), std::string::npos) << news();
}

TEST_F(PusherTest, theDeadlineBreaksOffAPostThatGetsNoAnswer) {
  FakeWriteServer server;
  server.answerAlways(FakeWriteServer::kNeverAnswer);
  auto pusher = start(server.url(), Settings(2));
  for (int n = 1; n <= 3; ++n) pusher->write(Line(n));
  ASSERT_TRUE(server.waitForRequests(1, 60s));
  const Clock::time_point asked = Clock::now();
  const PushCounts counts = pusher->finish(Clock::now() + 1s);
  EXPECT_LT(Clock::now() - asked, 15s);
  EXPECT_TRUE(counts.brokenOff);
  EXPECT_EQ(counts.linesQueued, 3u);
  EXPECT_EQ(news().find("Callback"), std::string::npos) << news();
}

}  // namespace
}  // namespace quorvex::push
