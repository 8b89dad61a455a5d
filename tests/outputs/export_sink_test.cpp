#include "outputs/export_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/limits.h"
#include "decoder/log_reader.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

// A noisy pass long enough for several full batches and a part-filled last
// one: other stations, a short telemetry frame, a timestamp without time.
// With values over their fields' whole ranges, about every other frame
// holds an escape and the texts come from all over the writers' tables.
loggen::Bytes LongPass(loggen::ValueSpread values = loggen::ValueSpread::Realistic) {
  loggen::PassOptions options;
  options.seed = 17;
  options.records = static_cast<int>(3 * ExportSink::kBatchFrames + 1234);
  options.noise = true;
  options.values = values;
  return loggen::GeneratePass(options);
}

class KeepingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::vector<TelemetryRecord> records;
};

// What the writer gives for the decoded records, one after the other.
std::string WrittenRecordByRecord(
    const loggen::Bytes& log,
    const std::function<std::unique_ptr<RecordWriter>(ByteOutput&)>& makeWriter) {
  KeepingSink kept;
  ReaderState state;
  LogReader().decodeBytes(state, kept, log);
  StringOutput out;
  const std::unique_ptr<RecordWriter> writer = makeWriter(out);
  for (const TelemetryRecord& record : kept.records) writer->write(record);
  return out.text;
}

// On one thread and on two, with writers that write frames straight from
// their bytes and with writers that need the decoded record (limit columns,
// a separator of two characters), the export is the records in their order.
TEST(ExportSinkTest, writesEveryFrameInOrderOnOneThreadAndOnTwo) {
  LimitTable limits;
  limits.at(6).redLow = 7.0;
  struct Form {
    const char* name;
    std::function<std::unique_ptr<RecordWriter>(ByteOutput&)> makeWriter;
  };
  const Form forms[] = {
      {"csv", [](ByteOutput& out) { return std::make_unique<CsvWriter>(out); }},
      {"csv with time and comma",
       [](ByteOutput& out) {
         return std::make_unique<CsvWriter>(out, CsvOptions{",", true, nullptr});
       }},
      {"csv with limits",
       [&](ByteOutput& out) {
         return std::make_unique<CsvWriter>(out, CsvOptions{".", true, &limits});
       }},
      {"csv separator of two characters",
       [](ByteOutput& out) {
         return std::make_unique<CsvWriter>(out, CsvOptions{"::", false, nullptr});
       }},
      {"json", [](ByteOutput& out) { return std::make_unique<JsonLinesWriter>(out); }},
      {"json with limits",
       [&](ByteOutput& out) { return std::make_unique<JsonLinesWriter>(out, &limits); }},
  };
  for (const loggen::ValueSpread values :
       {loggen::ValueSpread::Realistic, loggen::ValueSpread::FullRange}) {
    const loggen::Bytes log = LongPass(values);
    const bool fullRange = values == loggen::ValueSpread::FullRange;
    for (const Form& form : forms) {
      SCOPED_TRACE(fullRange ? "full-range values" : "realistic values");
      const std::string expected = WrittenRecordByRecord(log, form.makeWriter);
      ASSERT_GT(expected.size(), 3 * ExportSink::kBatchFrames * 100) << form.name;
      for (int threads : {1, 2}) {
        StringOutput out;
        const std::unique_ptr<RecordWriter> writer = form.makeWriter(out);
        ExportSink sink(*writer, threads);
        ReaderState state;
        const LogReadResult result = LogReader().decodeBytes(state, sink, log);
        sink.finish();
        EXPECT_EQ(result.statistics.records, 3 * ExportSink::kBatchFrames + 1234) << form.name;
        EXPECT_TRUE(out.text == expected)
            << form.name << ", " << threads << " threads: " << out.text.size() << " bytes, "
            << expected.size() << " expected";
      }
    }
  }
}

// Counts what it is given; its output "fails" after a number of records.
class CountingWriter : public RecordWriter {
 public:
  void write(const TelemetryRecord&) override { ++written; }
  bool writeFrame(TelemetryBytes, const ReceptionTime&) override {
    if (throwAt != 0 && written + 1 == throwAt) throw std::runtime_error("disk on fire");
    ++written;
    return true;
  }
  std::atomic<std::size_t> written{0};
  std::size_t throwAt = 0;  // 0: never
};

// A failed output stops the decoding soon after, on either thread: the sink
// throws out of the decoding, no more than a few batches later, and
// nothing hangs.
TEST(ExportSinkTest, aFailedOutputStopsTheDecoding) {
  const loggen::Bytes log = LongPass();
  for (int threads : {1, 2}) {
    CountingWriter writer;
    const std::size_t failAfter = threads == 1 ? 10 : ExportSink::kBatchFrames;
    ExportSink sink(writer, threads, [&] { return writer.written >= failAfter; });
    ReaderState state;
    EXPECT_THROW(
        {
          LogReader().decodeBytes(state, sink, log);
          sink.finish();
        },
        ExportStopped)
        << threads;
    EXPECT_GE(writer.written.load(), failAfter) << threads;
    EXPECT_LE(
        writer.written.load(),
        threads == 1 ? failAfter : (ExportSink::kBatchesInFlight + 2) * ExportSink::kBatchFrames)
        << threads;
  }
}

// What the writer throws on the writing thread reaches the caller of
// finish(); a sink left by an exception joins its thread.
TEST(ExportSinkTest, aWriterFailureOnTheWritingThreadReachesTheCaller) {
  const loggen::Bytes log = LongPass();
  CountingWriter writer;
  writer.throwAt = 100;
  ExportSink sink(writer, 2);
  ReaderState state;
  try {
    LogReader().decodeBytes(state, sink, log);
    sink.finish();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk on fire");
  } catch (const ExportStopped&) {
    // The decoding met the stop before finish() could report the cause.
    EXPECT_THROW(sink.finish(), std::runtime_error);
  }
  EXPECT_EQ(writer.written.load(), 99u);

  CountingWriter unfinished;
  {
    ExportSink left(unfinished, 2);
    LogReader().decodeBytes(state, left, log);
  }  // destroyed without finish(): the thread ends, the part-filled batch is dropped
  EXPECT_LE(unfinished.written.load(), 3 * ExportSink::kBatchFrames);
}

}  // namespace
}  // namespace quorvex
