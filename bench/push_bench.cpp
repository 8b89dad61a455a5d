// Records per second pushed to a VictoriaMetrics on this machine, and of the
// line-protocol writer alone.
//
// BM_LineProtocolWriter writes the records of a generated pass from their
// frames' bytes, as `quorvex-cli push` does, into an output that only counts
// bytes: the writer's own cost, per second of CPU time.
// BM_PushToVictoriaMetrics writes them through the sender to a
// VictoriaMetrics that the benchmark starts (Debian victoria-metrics) on a
// free loopback port with a temporary storage folder, and waits until the
// database has taken every batch: records per second of wall-clock time,
// with the database's work on the same two cores. Without the binary it is
// skipped with a message.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "push/curl_endpoint.h"
#include "push/disk_queue.h"
#include "push/line_protocol_writer.h"
#include "push/pusher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/victoria_metrics_server.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

constexpr int kPassRecords = 20000;

struct Pass {
  std::vector<std::array<std::uint8_t, kTelemetryFrameMinLength>> frames;
  std::vector<std::string> rxTimes;
};

const Pass& GeneratedPass() {
  static const Pass pass = [] {
    loggen::PassOptions options;
    options.records = kPassRecords;
    options.secondsBetweenFrames = 1.0;
    const loggen::GeneratedPass generated = loggen::GeneratePassDetailed(options);
    Pass made;
    for (std::size_t i = 0; i < generated.records.size(); ++i) {
      const loggen::Bytes frame = loggen::TelemetryFrame(generated.records[i]);
      std::array<std::uint8_t, kTelemetryFrameMinLength> bytes{};
      std::copy_n(frame.begin(), bytes.size(), bytes.begin());
      made.frames.push_back(bytes);
      made.rxTimes.push_back(generated.rxTimes[i]);
    }
    return made;
  }();
  return pass;
}

class CountingOutput : public ByteOutput {
 public:
  void write(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::uint64_t bytes_ = 0;
};

void WritePass(RecordWriter& writer) {
  const Pass& pass = GeneratedPass();
  // The times as the decoder hands them over: milliseconds.
  static const std::vector<ReceptionTime> times = [&pass] {
    std::vector<ReceptionTime> read;
    for (const std::string& text : pass.rxTimes) read.push_back(ReceptionTimeOfText(text));
    return read;
  }();
  for (std::size_t i = 0; i < pass.frames.size(); ++i)
    writer.writeFrame(TelemetryBytes(pass.frames[i]), times[i]);
}

void BM_LineProtocolWriter(benchmark::State& state) {
  GeneratedPass();
  CountingOutput out;
  push::LineProtocolWriter writer(out, "bench", push::UntimedRecords::Skip);
  for (auto _ : state) WritePass(writer);
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPassRecords, benchmark::Counter::kIsRate);
  state.counters["bytes_per_line"] =
      static_cast<double>(out.bytes_) / static_cast<double>(writer.linesWritten());
}
BENCHMARK(BM_LineProtocolWriter)->Unit(benchmark::kMillisecond);

void BM_PushToVictoriaMetrics(benchmark::State& state) {
  const std::string binary = testsupport::VictoriaMetricsBinary();
  if (binary.empty()) {
    state.SkipWithError("victoria-metrics is not installed (Debian package victoria-metrics)");
    return;
  }
  GeneratedPass();
  testsupport::TempFolder folder;
  std::filesystem::create_directory(folder / "storage");
  testsupport::VictoriaMetrics database(binary, folder / "storage", folder.path());
  if (!database.start()) {
    state.SkipWithError("VictoriaMetrics did not start");
    return;
  }
  std::string url, error;
  push::WriteUrl(database.url("/write"), url, error);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    push::CurlEndpoint endpoint(url);
    push::DiskQueue queue;
    queue.open((folder / "queue").string(), 512ull << 20, push::QueueDestination(url, ""));
    push::Pusher pusher(endpoint, queue, url, "queue", push::PushSettings{},
                        [](const std::string& news) { std::fprintf(stderr, "%s\n", news.c_str()); });
    push::LineProtocolWriter writer(pusher, "bench", push::UntimedRecords::Skip);
    WritePass(writer);
    sent += pusher.finish(std::chrono::steady_clock::now() + std::chrono::minutes(5)).linesSent;
  }
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushToVictoriaMetrics)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
