#pragma once

// Frames and sinks shared by the tests of live reception.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "tests/support/frames.h"

namespace quorvex::testsupport {

// A telemetry frame whose packet counter (value 0, positions 42-43) is
// `counter`; `escaped` puts C0 and DB bytes into fields the decoder reads.
inline Bytes CountedFrame(std::uint16_t counter, bool escaped = false) {
  Bytes frame = TelemetryFrame();
  Put(frame, 42, {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8)});
  if (escaped) Put(frame, 57, {0xC0, 0xDB, 0xC0});  // values 3 to 5: 19.2, 21.9, 19.2
  return frame;
}

// Keeps every record; safe to read from another thread than the one filling it.
// It can hold the thread that fills it at a given record until released.
class SharedSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override {
    std::lock_guard lock(mutex_);
    return &records_.emplace_back();
  }
  void recordComplete(const TelemetryRecord&) override {
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    if (records_.size() != holdAt_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }

  // The filling thread stops at the `count`th record until release().
  void holdAt(std::size_t count) {
    std::lock_guard lock(mutex_);
    holdAt_ = count;
  }
  // Waits up to 10 s until the filling thread is held.
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    holdAt_ = 0;
    changed_.notify_all();
  }

  std::vector<TelemetryRecord> records() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
  }
  // Waits up to 10 s until `count` records are in.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return records_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TelemetryRecord> records_;
  std::size_t holdAt_ = 0;  // 0: never
  bool held_ = false;
};

// The packet counters of records, in order.
inline std::vector<double> Counters(const std::vector<TelemetryRecord>& records) {
  std::vector<double> counters;
  for (const TelemetryRecord& record : records) counters.push_back(record.values[0]);
  return counters;
}

}  // namespace quorvex::testsupport
