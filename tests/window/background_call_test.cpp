// Work off the window's thread: what it posts reaches the window while the
// call is held, and nothing of it once the call is let go, even when the
// work ends long after its owner is gone.

#include "window/commands/background_call.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/support/qt_application.h"

namespace quorvex {
namespace {

// A gate the work waits at until the test opens it, as a server that keeps
// a call waiting until it answers.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  bool workEnded = false;
  bool workSawLetGo = false;
  void release() {
    const std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  bool ended() {
    const std::lock_guard lock(mutex);
    return workEnded;
  }
};

class BackgroundCallTest : public testing::Test, public testsupport::WithApplication {};

TEST_F(BackgroundCallTest, whatTheWorkPostsRunsOnTheWindowsThread) {
  BackgroundCall call;
  int result = 0;
  bool onWindowThread = false;
  call.start([&](BackgroundCall::Link& link) {
    const int answer = 6 * 7;
    link.post([&, answer] {
      result = answer;
      onWindowThread = QThread::currentThread() == qApp->thread();
    });
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result != 0; }, 20000));
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(onWindowThread);
}

// The owner lets the call go (a Cancel) or goes itself (a closed window)
// while the work still waits; when the work ends, what it posts is dropped.
TEST_F(BackgroundCallTest, aCallLetGoPostsNothingWhenItsWorkEndsLater) {
  for (const bool ownerGone : {false, true}) {
    SCOPED_TRACE(ownerGone ? "owner gone" : "call let go");
    const auto gate = std::make_shared<Gate>();
    auto posted = std::make_shared<int>(0);
    auto call = std::make_unique<BackgroundCall>();
    bool sawAbandon = false;
    call->start(
        [gate, posted](BackgroundCall::Link& link) {
          gate->pass();
          link.post([posted] { ++*posted; });
          const std::lock_guard lock(gate->mutex);
          gate->workEnded = true;
          gate->workSawLetGo = link.abandoned();
        },
        [&sawAbandon] { sawAbandon = true; });
    if (ownerGone)
      call.reset();
    else
      call->abandon();
    EXPECT_TRUE(sawAbandon);
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->ended(); }, 20000));
    // Whatever reached the event queue has had its turn.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(*posted, 0);
    EXPECT_TRUE(gate->workSawLetGo);
  }
}

// A new start lets the call in hand go: only the later work is heard.
TEST_F(BackgroundCallTest, aNewStartLetsTheEarlierCallGo) {
  BackgroundCall call;
  const auto gate = std::make_shared<Gate>();
  std::vector<int> heard;
  call.start([gate, &heard](BackgroundCall::Link& link) {
    gate->pass();
    link.post([&heard] { heard.push_back(1); });
    const std::lock_guard lock(gate->mutex);
    gate->workEnded = true;
  });
  call.start([&heard](BackgroundCall::Link& link) { link.post([&heard] { heard.push_back(2); }); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 20000));
  gate->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->ended(); }, 20000));
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(heard, std::vector<int>{2});
}

}  // namespace
}  // namespace quorvex
