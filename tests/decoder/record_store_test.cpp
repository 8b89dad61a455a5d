#include "decoder/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/reader_state.h"
#include "tests/support/frames.h"

namespace quorvex {
namespace {

using testsupport::Bytes;

// Fills a handed-out slot with texts and values that tell the records apart.
void Fill(TelemetryRecord& record, int n) {
  record.rxTime = testsupport::TimeOf("2017-07-11 10:" + std::to_string(n) + " UTC");
  record.addressText = "SRC" + std::to_string(n) + " -> QQ5XYZ";
  record.tagText = "T" + std::to_string(n % 1000);
  for (int i = 0; i < kParameterCount; ++i) record.values[i] = n * 100.0 + i + 0.5;
}

void ExpectEmpty(const TelemetryRecord& record) {
  EXPECT_EQ(record.rxTime, "");
  EXPECT_EQ(record.addressText, "");
  EXPECT_EQ(record.tagText, "");
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(record.values[i], 0.0) << "value " << i;
  EXPECT_TRUE(record.empty());
}

TEST(RecordStore, newStoreIsEmptyInEverySlot) {
  RecordStore store;
  EXPECT_EQ(store.recordCount(), 0);
  EXPECT_FALSE(store.full());
  for (int position : {1, 2, 5000, kRecordCapacity}) {
    SCOPED_TRACE(position);
    ASSERT_NE(store.find(position), nullptr);
    ExpectEmpty(*store.find(position));
  }
}

// A fresh reader has seen no frame: a short telemetry frame read first finds
// zeros behind its end, and no reception time.
TEST(ReaderState, firstFrameOfARunFindsZerosBehindItsEnd) {
  ReaderState state;
  Bytes frame = testsupport::TelemetryFrame(60);
  testsupport::Put(frame, 57, {0x2A});  // Boost1 Volt 4.2
  state.storeFrame(frame);
  // Decoded as if it were whole: the fields beyond position 60 read 0.
  TelemetryRecord record;
  record.rxTime = state.rxTime;
  DecodeTelemetryFields(state, record);
  EXPECT_EQ(record.rxTime, "");
  EXPECT_EQ(record.values[3], 4.2);
  EXPECT_EQ(record.values[38], 0.0);  // positions 105 and 106
  EXPECT_EQ(record.values[22], 192.37211974095038);  // antenna reading 0
  EXPECT_EQ(record.tagText, std::string(4, '\0'));
}

TEST(RecordStore, findNamesOnlyPositionsOneToTenThousand) {
  RecordStore store;
  const RecordStore& constStore = store;
  for (int position : {-1, 0, kRecordCapacity + 1, 1 << 30}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(store.find(position), nullptr);
    EXPECT_EQ(constStore.find(position), nullptr);
  }
  // Each position names its own slot, the same one through every accessor.
  EXPECT_EQ(store.find(1), &store.at(1));
  EXPECT_EQ(constStore.find(kRecordCapacity), &constStore.at(kRecordCapacity));
  EXPECT_NE(store.find(1), store.find(2));
}

TEST(RecordStore, appendHandsOutPositionsInTurnAndKeepsTheirContent) {
  RecordStore store;
  for (int n = 1; n <= 3; ++n) {
    const std::int32_t position = store.AppendRecord();
    ASSERT_EQ(position, n);
    EXPECT_EQ(store.recordCount(), n);
    ExpectEmpty(store.at(position));
    Fill(store.at(position), n);
  }
  for (int n = 1; n <= 3; ++n) {
    TelemetryRecord expected;
    Fill(expected, n);
    EXPECT_EQ(store.at(n).rxTime, expected.rxTime);
    EXPECT_EQ(store.at(n).tagText, expected.tagText);
    EXPECT_EQ(store.at(n).values, expected.values);
  }
  ExpectEmpty(store.at(4));
}

TEST(RecordStore, appendBeyondTenThousandWritesNothing) {
  RecordStore store;
  for (int n = 1; n <= kRecordCapacity; ++n) {
    ASSERT_EQ(store.AppendRecord(), n);
    Fill(store.at(n), n);
  }
  EXPECT_TRUE(store.full());
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(store.AppendRecord(), 0);
  EXPECT_EQ(store.recordCount(), kRecordCapacity);
  TelemetryRecord last;
  Fill(last, kRecordCapacity);
  EXPECT_EQ(store.at(kRecordCapacity).rxTime, last.rxTime);
  EXPECT_EQ(store.at(kRecordCapacity).values, last.values);
}

// A load of 120 records followed by one of 80: the second load's slots start
// empty, and the slots it does not reach read as empty records.
TEST(RecordStore, clearRecordStore_secondSmallerLoadLeavesNoOldRecordBehind) {
  RecordStore store;
  for (int n = 1; n <= 120; ++n) Fill(store.at(store.AppendRecord()), n);

  store.ClearRecordStore();
  EXPECT_EQ(store.recordCount(), 0);
  EXPECT_FALSE(store.full());
  for (int position = 1; position <= 120; ++position) {
    SCOPED_TRACE(position);
    ExpectEmpty(store.at(position));
  }

  for (int n = 1; n <= 80; ++n) {
    const std::int32_t position = store.AppendRecord();
    ASSERT_EQ(position, n);
    ExpectEmpty(store.at(position));
    store.at(position).tagText = "NEW";
  }
  EXPECT_EQ(store.recordCount(), 80);
  for (int position = 81; position <= 120; ++position) {
    SCOPED_TRACE(position);
    ExpectEmpty(store.at(position));
  }
}

TEST(RecordStore, clearRecordStore_afterAFullStoreAllowsTenThousandAgain) {
  RecordStore store;
  while (store.AppendRecord() != 0) {
  }
  store.ClearRecordStore();
  EXPECT_EQ(store.AppendRecord(), 1);
}

// Every slot reads as empty after ClearRecordStore, whatever was written to
// it, also a slot that was written without being handed out.
TEST(RecordStore, clearRecordStore_emptiesSlotsAboveTheRecordCount) {
  RecordStore store;
  Fill(store.at(5), 5);
  store.find(kRecordCapacity)->rxTime = testsupport::TimeOf("stale");
  store.ClearRecordStore();
  ExpectEmpty(store.at(5));
  ExpectEmpty(store.at(kRecordCapacity));
}

TEST(TelemetryRecord, emptyOnlyWithThreeEmptyTextsAndFortyOneZeros) {
  TelemetryRecord record;
  EXPECT_TRUE(record.empty());
  record.values[40] = -0.0;  // compares equal to 0
  EXPECT_TRUE(record.empty());

  auto withText = [](std::string TelemetryRecord::*field) {
    TelemetryRecord r;
    r.*field = "x";
    return r;
  };
  TelemetryRecord timed;
  timed.rxTime = ReceptionTime::At(0);
  EXPECT_FALSE(timed.empty());
  EXPECT_FALSE(TelemetryRecord{.rxTime = testsupport::TimeOf("x")}.empty());
  EXPECT_FALSE(withText(&TelemetryRecord::addressText).empty());
  EXPECT_FALSE(withText(&TelemetryRecord::tagText).empty());
  for (int i = 0; i < kParameterCount; ++i) {
    TelemetryRecord r;
    r.values[i] = 1e-300;
    EXPECT_FALSE(r.empty()) << "value " << i;
  }

  Fill(record, 7);
  record.clear();
  ExpectEmpty(record);
}

}  // namespace
}  // namespace quorvex
