#pragma once

#include <gtest/gtest.h>

#include "decoder/log_reader.h"

namespace quorvex::testsupport {

// Every count and both reception times of two readings of a log agree.
inline void ExpectSameStatistics(const LogStatistics& got, const LogStatistics& expected) {
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.frames, expected.frames);
  EXPECT_EQ(got.timestampFrames, expected.timestampFrames);
  EXPECT_EQ(got.records, expected.records);
  EXPECT_EQ(got.shortFrames, expected.shortFrames);
  EXPECT_EQ(got.otherFrames, expected.otherFrames);
  EXPECT_EQ(got.recordsNotStored, expected.recordsNotStored);
  EXPECT_EQ(got.firstRxTime, expected.firstRxTime);
  EXPECT_EQ(got.lastRxTime, expected.lastRxTime);
}

}  // namespace quorvex::testsupport
