/*
 * PollingWatch owns a store on a connection of its own and turns ArchiveStore::changeSince into a
 * blocking wait: the constructor takes the first mark, and each wait asks the store, sleeps on the
 * condition variable for an interval or until the deadline, then asks again. stop sets the flag
 * under the mutex and wakes the sleeper.
 */
#include "archive/store/archive_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quorvex::archive {
namespace {

class PollingWatch : public ArchiveWatch {
 public:
  PollingWatch(std::unique_ptr<ArchiveStore> store, std::chrono::milliseconds interval)
      : store_(std::move(store)), interval_(interval) {
    try {
      // The first call only takes the mark, so commits made before the watch began are not
      // reported.
      store_->changeSince(mark_);
    } catch (const ArchiveError&) {
      // Asked again at the first wait.
    }
  }

  std::optional<ArchiveStore::Change> wait(std::chrono::milliseconds most) override {
    const auto deadline = std::chrono::steady_clock::now() + most;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return std::nullopt;
      // Unlocked around the store call, so stop() on another thread is not held up by a slow read.
      lock.unlock();
      std::optional<ArchiveStore::Change> change;
      try {
        change = store_->changeSince(mark_);
      } catch (const ArchiveError&) {
        // A file busy or briefly unreadable is asked again at the next turn.
      }
      lock.lock();
      if (change) return change;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      // With a 100 ms interval and 250 ms left, it sleeps 100 ms; with 40 ms left, 40 ms, then
      // returns nothing.
      stopChanged_.wait_until(lock, std::min(deadline, now + interval_),
                              [this] { return stopped_; });
    }
  }

  void stop() override {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    stopChanged_.notify_all();
  }

 private:
  std::unique_ptr<ArchiveStore> store_;
  std::chrono::milliseconds interval_;
  ArchiveStore::ChangeMark mark_;
  std::mutex mutex_;
  std::condition_variable stopChanged_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<ArchiveWatch> PollArchiveChanges(std::unique_ptr<ArchiveStore> store,
                                                 std::chrono::milliseconds interval) {
  return std::make_unique<PollingWatch>(std::move(store), interval);
}

}  // namespace quorvex::archive
