#include "decoder/record_store.h"

#include <algorithm>

namespace quorvex {

bool TelemetryRecord::empty() const {
  return !rxTime.known() && addressText.empty() && tagText.empty() &&
         std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

RecordStore::RecordStore() : slots_(std::make_unique<TelemetryRecord[]>(kRecordCapacity)) {}

void RecordStore::ClearRecordStore() {
  // Every slot is reset in place, which keeps the texts' storage for the
  // next load; a slot written through at() without being handed out is
  // emptied too.
  for (std::int32_t position = 1; position <= kRecordCapacity; ++position) at(position).clear();
  recordCount_ = 0;
}

std::int32_t RecordStore::AppendRecord() {
  if (full()) return 0;
  return ++recordCount_;
}

const TelemetryRecord* RecordStore::find(std::int32_t position) const {
  if (position < 1 || position > kRecordCapacity) return nullptr;
  return &slots_[position - 1];
}

TelemetryRecord* RecordStore::find(std::int32_t position) {
  if (position < 1 || position > kRecordCapacity) return nullptr;
  return &slots_[position - 1];
}

}  // namespace quorvex
