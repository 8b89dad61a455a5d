#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bounded_hand_over.h"
#include "decoder/frame_interpreter.h"
#include "outputs/record_writer.h"

namespace quorvex {

// Thrown out of the decoding once an export stops: its output failed (as
// `stopWanted` said) and nothing more can be written.
struct ExportStopped {};

// Hands every telemetry frame of a decoding to a writer, in the order the
// frames arrive, each written straight from its bytes where the writer can
// and as its decoded record where it cannot.
//
// With two threads, frames are gathered in batches of their first 108 bytes
// and reception time, and a HandOverWorker writes each batch while the next
// is decoded: splitting and decoding on one core, number texts and output
// on the other. At most kBatchesInFlight batches wait, so memory stays
// bounded however fast the decoding runs ahead. The thread is started only
// once the first batch is full; a small export is written on the caller's
// thread alone. Batches written go back to be filled again, so that their
// memory is not asked of the system anew for every batch.
//
// The sink, its batches and its scratch record each start on a cache line
// of their own: the decoding reads the sink at every frame, and a neighbour
// that the writing thread stores to at every row (the output's fill mark
// was one, on the caller's stack) made the two cores trade that line back
// and forth: a 1 GB csv export took 0.84 s on two threads instead of about
// 0.65 s.
class alignas(64) ExportSink : public RecordSink {
 public:
  // `stopWanted` is asked after each write, on the thread that wrote.
  ExportSink(RecordWriter& writer, int threads, std::function<bool()> stopWanted = {});
  ~ExportSink() override;
  ExportSink(const ExportSink&) = delete;
  ExportSink& operator=(const ExportSink&) = delete;

  // Every telemetry frame is taken below, so no record is asked for.
  TelemetryRecord* AppendRecord() override { return nullptr; }
  // Throws ExportStopped once the export has stopped.
  bool takeTelemetryFrame(const ReaderState& state) override;

  // Writes what is still gathered or waiting and ends the writing thread.
  // Throws ExportStopped when the export stopped, and rethrows what the
  // writer threw on the writing thread.
  void finish();

  static constexpr std::size_t kBatchFrames = 4096;
  static constexpr std::size_t kBatchesInFlight = 3;

 private:
  struct alignas(64) Batch {
    // kTelemetryFrameMinLength bytes each, kBatchFrames of them
    std::unique_ptr<std::uint8_t[]> frames{
        new std::uint8_t[kBatchFrames * kTelemetryFrameMinLength]};
    std::vector<ReceptionTime> times;  // the frames' reception times
    std::size_t count = 0;
    void clear();
  };

  // How far ahead of the frame being written writeBatch asks for a frame.
  static constexpr std::size_t kFramesAhead = 8;

  void writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime);
  void writeBatch(const Batch& batch);
  // On the writing thread: writes a batch and gives it back to be filled;
  // false once the export is to stop.
  bool writeHandedOver(std::unique_ptr<Batch>& batch);
  void handOver();

  RecordWriter& writer_;
  const bool twoThreads_;
  std::function<bool()> stopWanted_;
  alignas(64) TelemetryRecord scratch_;  // for writers that need the decoded record

  std::unique_ptr<Batch> filling_;
  std::mutex spareMutex_;
  std::vector<std::unique_ptr<Batch>> spare_;  // under spareMutex_
  bool stopped_ = false;
  // Last: its thread ends before the members it uses go.
  HandOverWorker<std::unique_ptr<Batch>> writing_;
};

}  // namespace quorvex
