#include "outputs/export_sink.h"

#include <cstring>
#include <utility>

namespace quorvex {

void ExportSink::Batch::clear() {
  times.clear();
  count = 0;
}

ExportSink::ExportSink(RecordWriter& writer, int threads, std::function<bool()> stopWanted)
    : writer_(writer), twoThreads_(threads >= 2), stopWanted_(std::move(stopWanted)) {}

ExportSink::~ExportSink() {
  // Leaving early (an exception out of the decoding): what waits is dropped.
  stopThread();
}

void ExportSink::writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) {
  if (!writer_.writeFrame(frame, rxTime)) {
    scratch_.rxTime = rxTime;
    DecodeTelemetryFrame(frame, scratch_);
    writer_.write(scratch_);
  }
}

void ExportSink::writeBatch(const Batch& batch) {
  const std::uint8_t* const frames = batch.frames.get();
  for (std::size_t i = 0; i < batch.count; ++i) {
    // The batch was filled on the other core: the frames a few ahead are
    // asked for now, so that they are here when their turn comes.
    if (i + kFramesAhead < batch.count) {
      const std::uint8_t* ahead = frames + (i + kFramesAhead) * kTelemetryFrameMinLength;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + kTelemetryFrameMinLength - 1);
    }
    // The writer asks for what the next frame's texts need while it writes
    // this one.
    if (i + 1 < batch.count)
      writer_.prepareFrame(TelemetryBytes(batch.frames.get() + (i + 1) * kTelemetryFrameMinLength,
                                          kTelemetryFrameMinLength));
    writeFrame(TelemetryBytes(batch.frames.get() + i * kTelemetryFrameMinLength,
                              kTelemetryFrameMinLength),
               batch.times[i]);
  }
}

bool ExportSink::takeTelemetryFrame(const ReaderState& state) {
  if (!twoThreads_) {
    if (stopped_) throw ExportStopped{};
    writeFrame(TelemetryBytesOf(state), state.rxTime);
    if (stopWanted_ && stopWanted_()) {
      stopped_ = true;
      throw ExportStopped{};
    }
    return true;
  }
  if (!filling_) {
    filling_ = std::make_unique<Batch>();
    filling_->times.reserve(kBatchFrames);
  }
  Batch& batch = *filling_;
  std::memcpy(batch.frames.get() + batch.count * kTelemetryFrameMinLength,
              TelemetryBytesOf(state).data(), kTelemetryFrameMinLength);
  batch.times.push_back(state.rxTime);
  if (++batch.count == kBatchFrames) handOver();
  return true;
}

// Queues the full batch for the writing thread, started on the first one,
// and takes an empty one; waits while kBatchesInFlight are queued.
void ExportSink::handOver() {
  if (!thread_.joinable()) thread_ = std::thread([this] { writeQueued(); });
  std::unique_lock lock(mutex_);
  queuedChanged_.wait(lock, [this] { return queued_.size() < kBatchesInFlight || stopped_; });
  if (stopped_) throw ExportStopped{};
  queued_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  queuedChanged_.notify_all();
}

// The writing thread: the queued batches in turn, until closed or stopped.
void ExportSink::writeQueued() {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      queuedChanged_.wait(lock, [this] { return !queued_.empty() || closing_ || stopped_; });
      if (stopped_ || queued_.empty()) return;
      batch = std::move(queued_.front());
      queued_.pop_front();
    }
    queuedChanged_.notify_all();
    bool stop = false;
    try {
      writeBatch(*batch);
      stop = stopWanted_ && stopWanted_();
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      stop = true;
    }
    batch->clear();
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(batch));
      if (stop) stopped_ = true;
    }
    queuedChanged_.notify_all();
    if (stop) return;
  }
}

void ExportSink::stopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  queuedChanged_.notify_all();
  thread_.join();
}

void ExportSink::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queuedChanged_.notify_all();
    thread_.join();
  }
  if (failure_) std::rethrow_exception(failure_);
  if (stopped_) throw ExportStopped{};
  // The frames gathered last follow every batch written before them.
  if (filling_ && filling_->count != 0) {
    writeBatch(*filling_);
    filling_->clear();
    if (stopWanted_ && stopWanted_()) {
      stopped_ = true;
      throw ExportStopped{};
    }
  }
}

}  // namespace quorvex
