#pragma once

// The time an answer may take: a stop armed with a deadline is stopped
// (ArchiveStop::stop, which cancels the store's statement or wait under
// way) when the deadline passes before it is disarmed, by one thread that
// watches all deadlines armed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "archive/store/archive_store.h"

namespace quorvex::serve {

class AnswerDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  AnswerDeadlines();
  ~AnswerDeadlines();
  AnswerDeadlines(const AnswerDeadlines&) = delete;
  AnswerDeadlines& operator=(const AnswerDeadlines&) = delete;

  // A stop armed until it is let go: once let go, it is never stopped by
  // its deadline; `passed` says whether it was.
  class Armed {
   public:
    Armed(AnswerDeadlines& deadlines, archive::ArchiveStop& stop, Clock::time_point deadline);
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    bool passed() const;

   private:
    AnswerDeadlines& deadlines_;
    std::uint64_t id_;
  };

 private:
  struct Entry {
    Clock::time_point deadline;
    archive::ArchiveStop* stop;
    bool passed = false;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once all the above stand
};

}  // namespace quorvex::serve
