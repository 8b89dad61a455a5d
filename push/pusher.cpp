#include "push/pusher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/told_counts.h"

namespace quorvex::push {
namespace {

std::string Lines(std::uint64_t count) {
  return Count(count, "line", "lines");
}

}  // namespace

Pusher::Pusher(Endpoint& endpoint, DiskQueue& queue, std::string shownUrl,
               std::string shownQueue, PushSettings settings, News news, int stopFd)
    : endpoint_(endpoint),
      queue_(queue),
      shownUrl_(std::move(shownUrl)),
      shownQueue_(std::move(shownQueue)),
      settings_(settings),
      news_(std::move(news)),
      retry_(settings.firstRetry, settings.longestRetry) {
  int done[2];
  if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) == 0) {
    doneRead_.reset(done[0]);
    doneWrite_.reset(done[1]);
  }
  thread_ = std::thread([this] { run(); });
  int quit[2];
  if (stopFd >= 0 && ::pipe2(quit, O_CLOEXEC) == 0) {
    quitRead_.reset(quit[0]);
    quitWrite_.reset(quit[1]);
    stopWatcher_ = std::thread([this, stopFd] { watchStop(stopFd); });
  }
}

// Waits for the stop request, or for finish(), in a thread of its own: the
// sender may be inside a post and the writer waiting for room. The stop
// pipe is only polled, never read, so that its owner sees the request too.
void Pusher::watchStop(int stopFd) {
  pollfd entries[2] = {{stopFd, POLLIN, 0}, {quitRead_.get(), POLLIN, 0}};
  while (::poll(entries, 2, -1) < 0 && errno == EINTR) {
  }
  if (entries[0].revents == 0 || entries[1].revents != 0) return;
  {
    std::lock_guard lock(mutex_);
    hurried_ = true;
  }
  endpoint_.cancel();
  senderWake_.notify_one();
}

Pusher::~Pusher() {
  if (thread_.joinable()) finish(Clock::now());
}

void Pusher::write(std::string_view lines) {
  const auto count = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
  std::unique_lock lock(mutex_);
  if (filling_.count == 0) {
    fillingSince_ = Clock::now();
    senderWake_.notify_one();
  }
  filling_.lines.append(lines);
  filling_.count += count;
  if (filling_.count < settings_.batchLines) return;
  writerWake_.wait(lock, [this] { return ready_.size() < kBatchesInMemory || finished_; });
  readyFilling();
  // Once the sender has ended (a stop), the writer puts its batches in the
  // queue itself, behind those the sender put there.
  if (finished_) spillReady(lock);
  senderWake_.notify_one();
}

void Pusher::readyFilling() {
  if (filling_.count == 0) return;
  ready_.push_back(std::move(filling_));
  filling_ = Batch{};
}

void Pusher::queueBatch(const Batch& batch) {
  DiskQueue::Dropped dropped;
  if (!queue_.push(batch.lines, batch.count, dropped)) {
    counts_.linesDropped += batch.count;
    news_("cannot keep " + Lines(batch.count) + " in the queue " + shownQueue_ + ": " +
          queue_.error() + "; they are lost");
    return;
  }
  if (dropped.lines > 0) {
    counts_.linesDropped += dropped.lines;
    news_("the queue " + shownQueue_ + " is full (" + std::to_string(queue_.limitBytes() >> 20) +
          " MiB): the oldest " + Lines(dropped.lines) + " dropped");
  }
}

// Puts every batch that waits in memory into the queue, behind those there.
void Pusher::spillReady(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  while (!ready_.empty()) {
    queueBatch(ready_.front());
    ready_.pop_front();
  }
  writerWake_.notify_all();
}

// Sends the oldest batch: from the queue while it holds any, else from
// memory. The lock is let go during the post.
void Pusher::sendOne(std::unique_lock<std::mutex>& lock) {
  const bool fromQueue = !queue_.empty();
  Batch batch;
  if (fromQueue) {
    if (!queue_.readFront(batch.lines, batch.count)) {
      news_("a batch in the queue " + shownQueue_ + " could not be read and is dropped: " +
            queue_.error());
      return;
    }
  } else {
    batch = std::move(ready_.front());
    ready_.pop_front();
    writerWake_.notify_all();
  }
  ++postsBegun_;
  lock.unlock();
  const PostOutcome outcome = endpoint_.post(batch.lines);
  // finish() hears of every attempt.
  if (doneWrite_.valid()) [[maybe_unused]] ssize_t n = ::write(doneWrite_.get(), "a", 1);
  lock.lock();
  ++attempts_;

  if (outcome.kind == PostOutcome::Retry) {
    // The batch was the oldest; with the queue empty, it is now its front.
    if (!fromQueue) queueBatch(batch);
    // A post this program broke off says nothing of the endpoint.
    if (hurried_) {
      counts_.brokenOff = true;
      return;
    }
    const auto delay = retry_.failed();
    if (retry_.failures() == 1)
      news_("cannot send to " + shownUrl_ + ": " + outcome.error + "; the lines wait in " +
            shownQueue_ + ", tried again in " + WaitText(delay) + " and then less often");
    return;
  }
  if (fromQueue) queue_.popFront();
  if (outcome.kind == PostOutcome::Rejected) {
    counts_.linesRejected += batch.count;
    news_(shownUrl_ + " refused " + Lines(batch.count) + " (" + outcome.error +
          "); they are dropped");
  } else {
    counts_.linesSent += batch.count;
  }
  if (retry_.failures() > 0)
    news_("sending to " + shownUrl_ + " again after " +
          Count(retry_.failures(), "failed attempt", "failed attempts"));
  retry_.succeeded();
}

void Pusher::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    const Clock::time_point now = Clock::now();
    if (filling_.count > 0 && (closing_ || now >= fillingSince_ + settings_.batchAge))
      readyFilling();
    // Once the end has had its try and its wait is over, no post begins:
    // finish() would only break it off, after the endpoint may have taken it.
    if (hurried_ || (closing_ && endTried() && now >= deadline_)) {
      readyFilling();
      spillReady(lock);
      break;
    }
    const bool backingOff = retry_.failures() > 0 && now < retry_.nextAttempt();
    if (backingOff) spillReady(lock);
    if (!backingOff && (!queue_.empty() || !ready_.empty())) {
      sendOne(lock);
      continue;
    }
    if (closing_ && filling_.count == 0 && ready_.empty() && queue_.empty()) break;
    Clock::time_point wakeAt = Clock::time_point::max();
    if (backingOff) wakeAt = retry_.nextAttempt();
    if (filling_.count > 0) wakeAt = std::min(wakeAt, fillingSince_ + settings_.batchAge);
    if (wakeAt == Clock::time_point::max())
      senderWake_.wait(lock);
    else
      senderWake_.wait_until(lock, wakeAt);
  }
  finished_ = true;
  writerWake_.notify_all();
  lock.unlock();
  if (doneWrite_.valid()) [[maybe_unused]] ssize_t n = ::write(doneWrite_.get(), "d", 1);
}

// The end's try is a post begun after finish() began: one under way then
// may have been begun long before, for lines queued by an earlier run.
bool Pusher::endTried() const {
  return attempts_ > postsBegunBeforeEnd_ || retry_.failures() > 0;
}

PushCounts Pusher::finish(Clock::time_point deadline, int stopFd) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    postsBegunBeforeEnd_ = postsBegun_;
    deadline_ = deadline;
  }
  senderWake_.notify_one();
  // The one try of an endpoint not tried yet ends here at the latest.
  const Clock::time_point lastTry = std::max(deadline, Clock::now() + kLeastTry);
  while (doneRead_.valid()) {
    bool tried = false;
    {
      std::lock_guard lock(mutex_);
      if (finished_) break;
      tried = endTried();
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>((tried ? deadline : lastTry) - Clock::now())
            .count();
    if (left <= 0) break;
    pollfd entries[2] = {{doneRead_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(entries, stopFd >= 0 ? 2 : 1,
                         static_cast<int>(std::min<long long>(left, 60000)));
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && stopFd >= 0 && entries[1].revents != 0) break;  // asked to stop
    char drained[64];
    while (::read(doneRead_.get(), drained, sizeof drained) > 0) {
    }
  }
  {
    std::lock_guard lock(mutex_);
    hurried_ = true;
  }
  endpoint_.cancel();
  senderWake_.notify_one();
  writerWake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (stopWatcher_.joinable()) {
    [[maybe_unused]] ssize_t n = ::write(quitWrite_.get(), "q", 1);
    stopWatcher_.join();
  }
  std::unique_lock lock(mutex_);
  // Lines written after the sender ended wait in memory still.
  readyFilling();
  spillReady(lock);
  counts_.linesQueued = queue_.lines();
  return counts_;
}

}  // namespace quorvex::push
