// The bounded hand-over and its worker: order, the bound, a prompt stop, and
// what a consumer that stops or throws leaves behind. No case waits on the
// clock: a wait that did not end would hang the test, which its time-out
// ends.

#include "base/bounded_hand_over.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

using Taken = BoundedHandOver<int>::Taken;

TEST(BoundedHandOverTest, itemsComeOutInOrderUpToTheMostAskedFor) {
  BoundedHandOver<int> handOver(5);
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(handOver.put(int{n}));
  std::vector<int> taken;
  EXPECT_EQ(handOver.take(taken, 2), Taken::Items);
  EXPECT_EQ(taken, (std::vector<int>{1, 2}));
  EXPECT_EQ(handOver.take(taken, 10), Taken::Items);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(BoundedHandOverTest, offerIsRefusedWhenFullAndPutWaitsForRoom) {
  BoundedHandOver<int> handOver(2);
  EXPECT_TRUE(handOver.offer(1));
  EXPECT_TRUE(handOver.offer(2));
  EXPECT_FALSE(handOver.offer(3));
  // A put into a full hand-over returns once the consumer took one.
  auto put = std::async(std::launch::async, [&] { return handOver.put(4); });
  std::vector<int> taken;
  EXPECT_EQ(handOver.take(taken, 1), Taken::Items);
  EXPECT_TRUE(put.get());
  EXPECT_EQ(handOver.take(taken, 10), Taken::Items);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 4}));
}

TEST(BoundedHandOverTest, aStopEndsAPutThatWaitsForRoomAndEveryTake) {
  BoundedHandOver<int> handOver(1);
  ASSERT_TRUE(handOver.put(1));
  auto put = std::async(std::launch::async, [&] { return handOver.put(2); });
  handOver.stop();
  EXPECT_FALSE(put.get());
  std::vector<int> taken;
  EXPECT_EQ(handOver.take(taken, 1), Taken::Stopped);
  EXPECT_TRUE(taken.empty());
  EXPECT_FALSE(handOver.offer(3));
  // What waited is still there for the owner to note or drop.
  EXPECT_EQ(handOver.drain(), (std::deque<int>{1}));
}

TEST(BoundedHandOverTest, aClosedHandOverGivesWhatWaitsThenSaysSo) {
  BoundedHandOver<int> handOver(3);
  ASSERT_TRUE(handOver.put(1));
  handOver.close();
  EXPECT_FALSE(handOver.put(2));
  std::vector<int> taken;
  EXPECT_EQ(handOver.take(taken, 5), Taken::Items);
  EXPECT_EQ(handOver.take(taken, 5), Taken::Closed);
  EXPECT_EQ(taken, (std::vector<int>{1}));
}

TEST(BoundedHandOverTest, aTakeWithADeadlineThatPassedDoesNotWait) {
  BoundedHandOver<int> handOver(3);
  std::vector<int> taken;
  EXPECT_EQ(handOver.take(taken, 1, BoundedHandOver<int>::Clock::now()), Taken::TimedOut);
  ASSERT_TRUE(handOver.put(7));
  EXPECT_EQ(handOver.take(taken, 1, BoundedHandOver<int>::Clock::now()), Taken::Items);
  EXPECT_EQ(taken, (std::vector<int>{7}));
}

TEST(HandOverWorkerTest, consumesEveryItemInOrderOnAThreadOfItsOwn) {
  std::vector<std::string> consumed;
  std::thread::id consumer;
  HandOverWorker<std::string> worker(2, [&](std::string& item) {
    consumer = std::this_thread::get_id();
    consumed.push_back(item);
    return true;
  });
  for (int n = 0; n < 100; ++n) ASSERT_TRUE(worker.put(std::to_string(n)));
  EXPECT_TRUE(worker.finish());
  ASSERT_EQ(consumed.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(consumed[static_cast<std::size_t>(n)], std::to_string(n));
  EXPECT_NE(consumer, std::this_thread::get_id());
}

TEST(HandOverWorkerTest, aConsumerThatStopsOrThrowsRefusesWhatComesAfter) {
  for (const bool throws : {false, true}) {
    std::vector<int> consumed;
    HandOverWorker<int> worker(1, [&](int& item) {
      consumed.push_back(item);
      if (item == 3 && throws) throw std::runtime_error("disk full");
      return item != 3;
    });
    int refusedAt = 0;
    for (int n = 1; n <= 1000 && refusedAt == 0; ++n)
      if (!worker.put(int{n})) refusedAt = n;
    // The bound lets at most one more item in behind the one that stopped it.
    EXPECT_GE(refusedAt, 4) << throws;
    EXPECT_LE(refusedAt, 6) << throws;
    EXPECT_EQ(consumed, (std::vector<int>{1, 2, 3})) << throws;
    if (throws)
      EXPECT_THROW(worker.finish(), std::runtime_error);
    else
      EXPECT_FALSE(worker.finish());
  }
}

TEST(HandOverWorkerTest, noThreadWithoutItemsAndFinishingTwiceIsHarmless) {
  bool called = false;
  HandOverWorker<int> worker(1, [&](int&) { return called = true; });
  EXPECT_TRUE(worker.finish());
  EXPECT_TRUE(worker.finish());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quorvex
