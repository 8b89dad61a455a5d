#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex {

// Items handed from the threads that make them to one thread that takes
// them, at most `bound` waiting at a time, so memory stays bounded however
// far the makers run ahead. A maker either waits for room (put: the
// consumer's pace holds it back) or is refused at once (offer: the caller
// drops or notes the item). A stop is prompt: every wait ends at once.
template <typename Item>
class BoundedHandOver {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Taken { Items, TimedOut, Closed, Stopped };

  explicit BoundedHandOver(std::size_t bound) : bound_(bound) {}

  // Waits while `bound` items wait; false, the item not taken, once stopped
  // or closed.
  bool put(Item&& item) {
    std::unique_lock lock(mutex_);
    roomMade_.wait(lock, [this] { return items_.size() < bound_ || stopped_ || closed_; });
    if (stopped_ || closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    itemsCame_.notify_one();
    return true;
  }

  // Never waits: false, the item not taken, when `bound` items wait or the
  // hand-over is stopped or closed.
  bool offer(Item&& item) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= bound_ || stopped_ || closed_) return false;
      items_.push_back(std::move(item));
    }
    itemsCame_.notify_one();
    return true;
  }

  // The consumer: waits until items wait, the hand-over is closed or
  // stopped, or `until`; then moves up to `most` items into `into`, oldest
  // first. A closed hand-over gives what waits before it says Closed.
  Taken take(std::vector<Item>& into, std::size_t most,
             Clock::time_point until = Clock::time_point::max()) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !items_.empty() || closed_ || stopped_; };
    if (until == Clock::time_point::max())
      itemsCame_.wait(lock, ready);
    else if (!itemsCame_.wait_until(lock, until, ready))
      return Taken::TimedOut;
    if (stopped_) return Taken::Stopped;
    if (items_.empty()) return Taken::Closed;
    for (std::size_t n = 0; n < most && !items_.empty(); ++n) {
      into.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    lock.unlock();
    roomMade_.notify_all();
    return Taken::Items;
  }

  // No more items come; the consumer takes those that wait, then hears so.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    itemsCame_.notify_all();
    roomMade_.notify_all();
  }

  // Ends every wait at once; nothing more is put or taken.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    itemsCame_.notify_all();
    roomMade_.notify_all();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Takes every item that waits, whatever the state.
  std::deque<Item> drain() {
    std::deque<Item> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(items_);
    }
    roomMade_.notify_all();
    return items;
  }

 private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable itemsCame_;
  std::condition_variable roomMade_;
  std::deque<Item> items_;
  bool closed_ = false;
  bool stopped_ = false;
};

// A thread of its own that takes the items of a BoundedHandOver in turn and
// hands each to `consume`; `consume` returning false, or throwing, stops the
// hand-over (a maker's put then fails at once). The thread starts with the
// first item put, so a hand-over that gets none costs no thread.
template <typename Item>
class HandOverWorker {
 public:
  using Consume = std::function<bool(Item&)>;

  HandOverWorker(std::size_t bound, Consume consume)
      : handOver_(bound), consume_(std::move(consume)) {}
  // Leaving early: what waits is dropped, the item in hand finished.
  ~HandOverWorker() {
    handOver_.stop();
    if (thread_.joinable()) thread_.join();
  }
  HandOverWorker(const HandOverWorker&) = delete;
  HandOverWorker& operator=(const HandOverWorker&) = delete;

  // Waits for room; false, the item not taken, once the worker stopped.
  bool put(Item&& item) {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    return handOver_.put(std::move(item));
  }

  // Waits until every item put is consumed (or the worker stopped) and ends
  // the thread; rethrows what `consume` threw. False when it stopped.
  bool finish() {
    handOver_.close();
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return !stoppedByConsumer_;
  }

 private:
  void run() {
    std::vector<Item> taken;
    for (;;) {
      taken.clear();
      if (handOver_.take(taken, 1) != BoundedHandOver<Item>::Taken::Items) return;
      bool goOn = false;
      try {
        goOn = consume_(taken.front());
      } catch (...) {
        failure_ = std::current_exception();
      }
      if (!goOn) {
        stoppedByConsumer_ = true;
        handOver_.stop();
        return;
      }
    }
  }

  BoundedHandOver<Item> handOver_;
  Consume consume_;
  std::exception_ptr failure_;      // the worker's until it is joined
  bool stoppedByConsumer_ = false;  // likewise
  std::thread thread_;
};

}  // namespace quorvex
