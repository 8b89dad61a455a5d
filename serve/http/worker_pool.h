#pragma once

// A fixed number of threads that run the jobs handed to them, at most
// `queue` waiting: a job that finds the queue full is refused at once, so a
// flood of requests costs neither threads nor unbounded memory.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "base/bounded_hand_over.h"

namespace quorvex::serve {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  WorkerPool(std::size_t threads, std::size_t queue) : jobs_(queue) {
    for (std::size_t n = 0; n < threads; ++n) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, the job not taken, when the queue is full or the pool stopped.
  bool offer(Job job) { return jobs_.offer(std::move(job)); }

  // Drops the jobs that wait and returns once the running ones are done.
  void stop() {
    jobs_.stop();
    jobs_.drain();
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  void run() {
    std::vector<Job> taken;
    for (;;) {
      taken.clear();
      if (jobs_.take(taken, 1) != BoundedHandOver<Job>::Taken::Items) return;
      taken.front()();
    }
  }

  BoundedHandOver<Job> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace quorvex::serve
