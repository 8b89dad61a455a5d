#include "serve/api/answer_deadlines.h"

#include <algorithm>

namespace quorvex::serve {

AnswerDeadlines::AnswerDeadlines() : thread_([this] { run(); }) {}

AnswerDeadlines::~AnswerDeadlines() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// A stop is stopped under the lock, so that an Armed let go meanwhile waits
// for it, and the stop it points to stands while it is stopped.
void AnswerDeadlines::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [id, entry] : entries_) {
      if (entry.passed) continue;
      if (entry.deadline <= now) {
        entry.passed = true;
        entry.stop->stop();
      } else {
        next = std::min(next, entry.deadline);
      }
    }
    if (next == Clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, next);
  }
}

AnswerDeadlines::Armed::Armed(AnswerDeadlines& deadlines, archive::ArchiveStop& stop,
                              Clock::time_point deadline)
    : deadlines_(deadlines) {
  {
    const std::lock_guard lock(deadlines_.mutex_);
    id_ = deadlines_.nextId_++;
    deadlines_.entries_.emplace(id_, Entry{deadline, &stop});
  }
  deadlines_.changed_.notify_all();
}

AnswerDeadlines::Armed::~Armed() {
  const std::lock_guard lock(deadlines_.mutex_);
  deadlines_.entries_.erase(id_);
}

bool AnswerDeadlines::Armed::passed() const {
  const std::lock_guard lock(deadlines_.mutex_);
  return deadlines_.entries_.at(id_).passed;
}

}  // namespace quorvex::serve
