#include "outputs/export_sink.h"

#include <cstring>
#include <utility>

namespace quorvex {

void ExportSink::Batch::clear() {
  times.clear();
  count = 0;
}

ExportSink::ExportSink(RecordWriter& writer, int threads, std::function<bool()> stopWanted)
    : writer_(writer),
      twoThreads_(threads >= 2),
      stopWanted_(std::move(stopWanted)),
      writing_(kBatchesInFlight,
               [this](std::unique_ptr<Batch>& batch) { return writeHandedOver(batch); }) {}

// Leaving early (an exception out of the decoding), the worker drops what waits.
ExportSink::~ExportSink() = default;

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

// Hands the full batch to the writing thread, started on the first one, and
// takes an empty one; waits while kBatchesInFlight wait.
void ExportSink::handOver() {
  if (!writing_.put(std::move(filling_))) throw ExportStopped{};
  std::lock_guard lock(spareMutex_);
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
}

bool ExportSink::writeHandedOver(std::unique_ptr<Batch>& batch) {
  writeBatch(*batch);
  const bool stop = stopWanted_ && stopWanted_();
  batch->clear();
  std::lock_guard lock(spareMutex_);
  spare_.push_back(std::move(batch));
  return !stop;
}

void ExportSink::finish() {
  // Rethrows what the writer threw on the writing thread.
  if (!writing_.finish()) stopped_ = true;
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
