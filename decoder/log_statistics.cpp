/*
 * Merges one log's statistics into a running total: the counters add up, the first known reception
 * time stays, and each later known time replaces the last.
 */
#include "decoder/log_statistics.h"

namespace quorvex {

void LogStatistics::add(const LogStatistics& other) {
  bytes += other.bytes;
  frames += other.frames;
  timestampFrames += other.timestampFrames;
  records += other.records;
  shortFrames += other.shortFrames;
  otherFrames += other.otherFrames;
  recordsNotStored += other.recordsNotStored;
  if (!firstRxTime.known()) firstRxTime = other.firstRxTime;
  if (other.lastRxTime.known()) lastRxTime = other.lastRxTime;
}

}  // namespace quorvex
