#pragma once

#include <cstdint>
#include <memory>

#include "decoder/telemetry_record.h"

namespace quorvex {

inline constexpr int kRecordCapacity = 10000;

// The records of one load, in fixed slots at positions 1 to 10,000. The slots
// are allocated once; appending never allocates a slot, and a slot above
// recordCount() always reads as an empty record.
class RecordStore {
 public:
  RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  std::int32_t recordCount() const { return recordCount_; }
  bool full() const { return recordCount_ >= kRecordCapacity; }

  // Empties the store: recordCount becomes 0 and every slot reads as empty.
  void ClearRecordStore();

  // Hands out the next slot and returns its position, or 0 when all
  // 10,000 slots are taken (recordCount then stays at 10,000).
  std::int32_t AppendRecord();

  // The slot at position 1 to 10,000; nullptr for any other position.
  const TelemetryRecord* find(std::int32_t position) const;
  TelemetryRecord* find(std::int32_t position);

  // The slot at a position known to lie within 1 to 10,000.
  const TelemetryRecord& at(std::int32_t position) const { return slots_[position - 1]; }
  TelemetryRecord& at(std::int32_t position) { return slots_[position - 1]; }

 private:
  std::unique_ptr<TelemetryRecord[]> slots_;
  std::int32_t recordCount_ = 0;
};

}  // namespace quorvex
