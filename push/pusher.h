#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/posix_io.h"
#include "base/retry_back_off.h"
#include "outputs/record_writer.h"
#include "push/disk_queue.h"
#include "push/endpoint.h"

namespace quorvex::push {

struct PushSettings {
  std::size_t batchLines = 5000;                 // a batch goes at this many lines
  std::chrono::milliseconds batchAge{1000};      // or once its first line is this old
  std::chrono::milliseconds firstRetry{500};     // back-off after the first failure
  std::chrono::milliseconds longestRetry{30000}; // the back-off doubles up to this
};

struct PushCounts {
  std::uint64_t linesSent = 0;
  std::uint64_t linesRejected = 0;  // refused by the endpoint for good
  std::uint64_t linesDropped = 0;   // pushed out of a full queue, or not queued
  std::uint64_t linesQueued = 0;    // waiting on disk at the end
  bool brokenOff = false;           // a post under way was broken off at the end
};

// Sends lines of line protocol in batches from a thread of its own. Lines
// are written to it as a ByteOutput, whole lines per write. A batch goes
// when it holds settings.batchLines lines or its first line is
// settings.batchAge old. Batches that wait on disk from before go first, in
// their order; while the endpoint cannot be reached, every batch joins them
// there, and the sender tries again after a back-off that doubles from
// firstRetry to longestRetry with each failure and starts again on success.
// At most kBatchesInMemory full batches wait in memory besides the one being
// posted: a writer that runs ahead of a working endpoint waits, so memory
// stays bounded.
//
// `news` is called from the sender thread with a message for the user: the
// first failure of a run and the return of the endpoint, batches dropped
// from a full queue or refused by the endpoint.
//
// Once `stopFd` (-1 for none) becomes readable, sending ends at once: the
// post under way is broken off (Endpoint::cancel) and every batch not sent,
// and every line written later, goes to the queue, so that a stop is not
// held up by an endpoint that does not answer nor by a writer waiting for
// room.
class Pusher : public ByteOutput {
 public:
  using News = std::function<void(const std::string&)>;
  static constexpr std::size_t kBatchesInMemory = 2;
  // How long finish() lets the endpoint have its one try when the deadline
  // came before any (push --wait 0).
  static constexpr auto kLeastTry = std::chrono::seconds(2);

  // `shownUrl` is the masked URL for messages.
  Pusher(Endpoint& endpoint, DiskQueue& queue, std::string shownUrl, std::string shownQueue,
         PushSettings settings, News news, int stopFd = -1);
  ~Pusher() override;
  Pusher(const Pusher&) = delete;
  Pusher& operator=(const Pusher&) = delete;

  void write(std::string_view lines) override;

  // Sends what is held and waits until all is sent (the queue too), until
  // `deadline`, or until `stopFd` (-1 for none) becomes readable; a post
  // still under way then is broken off, and what is not sent is put in the
  // queue. An endpoint that has not been tried since finish() began gets
  // its one try for at least kLeastTry, unless it failed just before: a post
  // begun after finish() began (one under way then does not count). Once
  // that try is over and the deadline passed, no further post begins. Ends
  // the sender thread.
  PushCounts finish(std::chrono::steady_clock::time_point deadline, int stopFd = -1);

 private:
  using Clock = std::chrono::steady_clock;
  struct Batch {
    std::string lines;
    std::uint64_t count = 0;
  };

  void run();
  void readyFilling();
  void spillReady(std::unique_lock<std::mutex>& lock);
  void queueBatch(const Batch& batch);
  void sendOne(std::unique_lock<std::mutex>& lock);
  void watchStop(int stopFd);
  bool endTried() const;

  Endpoint& endpoint_;
  DiskQueue& queue_;
  const std::string shownUrl_;
  const std::string shownQueue_;
  const PushSettings settings_;
  News news_;

  std::mutex mutex_;
  std::condition_variable senderWake_;
  std::condition_variable writerWake_;
  Batch filling_;
  Clock::time_point fillingSince_;
  std::deque<Batch> ready_;
  bool closing_ = false;
  bool hurried_ = false;
  bool finished_ = false;  // the sender thread has ended
  std::uint64_t attempts_ = 0;  // posts that came back
  std::uint64_t postsBegun_ = 0;
  std::uint64_t postsBegunBeforeEnd_ = 0;  // when finish() began
  Clock::time_point deadline_ = Clock::time_point::max();  // finish()'s
  RetryBackOff retry_;
  PushCounts counts_;
  FileDescriptor doneRead_, doneWrite_;
  FileDescriptor quitRead_, quitWrite_;  // ends the stop's watcher
  std::thread thread_;
  std::thread stopWatcher_;
};

}  // namespace quorvex::push
