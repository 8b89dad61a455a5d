// An archive read into the plot's columns in two halves at once gives the
// columns of one pass: the same records in the same order, their positions
// running on from the first half, records without a time counted.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/plot_data.h"
#include "archive/store/archive_store.h"
#include "archive_records/archive_records.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

// 2023-05-01 12:00:00 UTC in milliseconds since 1970.
constexpr std::int64_t kStartMs = 1682942400000;
// Before the year 0 and after 9999: times no reception-time text can show.
constexpr std::int64_t kBeforeYear0Ms = -62167219200001;
constexpr std::int64_t kAfterYear9999Ms = 253402300800000;

struct SplitCase {
  const char* what;
  std::vector<std::int64_t> telemetryMs;  // one telemetry frame each, in the order added
  std::vector<std::int64_t> otherMs;      // another station's frames, never plotted
  double fromSeconds = NAN;
  double toSeconds = NAN;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.what; }

class SplitLoadTest : public testing::TestWithParam<SplitCase> {};

// The archive of the case: distinct telemetry frames at the given times.
std::string MakeArchive(const testsupport::TempFolder& folder, const SplitCase& c) {
  const std::string path = (folder / "archive.sqlite").string();
  auto store = archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate);
  loggen::PassOptions options;
  options.records = static_cast<int>(c.telemetryMs.size());
  const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
  for (std::size_t i = 0; i < c.telemetryMs.size(); ++i) {
    const loggen::Bytes frame = loggen::TelemetryFrame(pass.records[i]);
    const std::vector<std::uint8_t> bytes(frame.begin() + 1, frame.end());
    store->add({bytes, "S", c.telemetryMs[i], "f", i}, 0);
  }
  for (std::size_t i = 0; i < c.otherMs.size(); ++i) {
    const loggen::Bytes frame =
        loggen::OtherStationFrame("OTHER", "CQ", std::string("frame ").append(std::to_string(i)));
    const std::vector<std::uint8_t> bytes(frame.begin() + 1, frame.end());
    store->add({bytes, "S", c.otherMs[i], "f", 1000 + i}, 0);
  }
  store->commit();
  return path;
}

TEST_P(SplitLoadTest, GivesTheColumnsOfOnePass) {
  const SplitCase& c = GetParam();
  const testsupport::TempFolder folder;
  const std::string archive = MakeArchive(folder, c);
  const PlotParameters parameters = PlotParametersOf(std::vector<int>{0, 7, 40});

  PlotColumns onePass(parameters), split(parameters);
  std::uint64_t asked = 0, askedSplit = 0;
  ASSERT_EQ(LoadArchivePlotColumns(archive, c.fromSeconds, c.toSeconds, onePass,
                                   [&](std::int64_t) { return ++asked, true; }, 1),
            "");
  ASSERT_EQ(LoadArchivePlotColumns(archive, c.fromSeconds, c.toSeconds, split,
                                   [&](std::int64_t) { return ++askedSplit, true; }, 2, 0),
            "");

  EXPECT_EQ(split.times(), onePass.times()) << c.what;
  EXPECT_EQ(split.positions(), onePass.positions()) << c.what;
  EXPECT_EQ(split.recordsWithoutTime(), onePass.recordsWithoutTime()) << c.what;
  for (const int p : {0, 7, 40}) {
    EXPECT_EQ(split.values(p), onePass.values(p)) << c.what << ", parameter " << p;
    const ValueRange a = split.valueRange(p, 0, split.size());
    const ValueRange b = onePass.valueRange(p, 0, onePass.size());
    EXPECT_EQ(a.empty, b.empty);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
  }
  // Asked once for each frame read, by either half.
  EXPECT_EQ(askedSplit, asked) << c.what;
  EXPECT_EQ(asked, onePass.size() + onePass.recordsWithoutTime()) << c.what;
}

// Frames `count` apart by `stepMs` from `startMs`.
std::vector<std::int64_t> Times(std::int64_t startMs, int count, std::int64_t stepMs) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(startMs + i * stepMs);
  return times;
}

std::vector<std::int64_t> Joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, SplitLoadTest,
    testing::Values(
        // First 0 s, last 200 s: the cut at 100 s, where six frames share
        // one time, added out of order with the frames around them.
        SplitCase{"equal times at the cut",
                  Joined(Times(kStartMs + 100000, 3, 0),
                         Joined(Times(kStartMs, 100, 1000), Joined(Times(kStartMs + 100000, 3, 0),
                                                                   Times(kStartMs + 101000, 100, 1000)))),
                  {}, NAN, NAN},
        SplitCase{"records without a time",
                  Joined({kBeforeYear0Ms, kAfterYear9999Ms, kBeforeYear0Ms + 5},
                         Times(kStartMs, 50, 10000)),
                  {}, NAN, NAN},
        SplitCase{"the second half without telemetry", Times(kStartMs, 40, 1000),
                  {kStartMs + 3600000}, NAN, NAN},
        SplitCase{"the first half without telemetry", Times(kStartMs, 40, 1000),
                  {kStartMs - 3600000}, NAN, NAN},
        SplitCase{"a range", Times(kStartMs, 300, 10000), {},
                  kStartMs / 1000.0 + 1000, kStartMs / 1000.0 + 1200},
        SplitCase{"an empty archive", {}, {}, NAN, NAN}));

// A load stopped while either half is read keeps records from the start of
// the range only, as a stopped pass does.
TEST(SplitLoadStop, KeepsTheRecordsFromTheStart) {
  const testsupport::TempFolder folder;
  const std::string archive =
      MakeArchive(folder, {"200 frames", Times(kStartMs, 200, 1000), {}, NAN, NAN});
  const PlotParameters parameters = PlotParametersOf(std::vector<int>{5});
  PlotColumns whole(parameters);
  ASSERT_EQ(LoadArchivePlotColumns(archive, NAN, NAN, whole, {}, 1), "");
  ASSERT_EQ(whole.size(), 200u);
  // The first half holds the first 100 frames; the 150th frame is answered
  // for while the second half is read.
  for (const std::uint64_t stopAt : {50u, 150u}) {
    PlotColumns stopped(parameters);
    std::uint64_t asked = 0;
    ASSERT_EQ(LoadArchivePlotColumns(archive, NAN, NAN, stopped,
                                     [&](std::int64_t) { return ++asked < stopAt; }, 2, 0),
              "");
    ASSERT_GT(stopped.size(), 0u) << stopAt;
    ASSERT_LT(stopped.size(), stopAt) << stopAt;
    EXPECT_EQ(stopped.times(), std::vector<double>(whole.times().begin(),
                                                   whole.times().begin() +
                                                       static_cast<std::ptrdiff_t>(stopped.size())))
        << stopAt;
    EXPECT_EQ(stopped.positions().back(), stopped.size()) << stopAt;
  }
}

// A stop asked from another thread ends a load waiting on a server that
// never answers at once, and the load lets its connection go.
TEST(ArchiveLoadStop, EndsTheWaitForASilentServer) {
  testsupport::LoopbackListener listener;
  testsupport::SilentPeer server(listener);
  // The connection attempt alone would wait a minute.
  const std::string name =
      "postgresql://quorvex:Sw0rdf1sh@127.0.0.1:" + std::to_string(listener.port()) +
      "/mission?connect_timeout=60";
  archive::ArchiveStop stop;
  PlotColumns columns(PlotParametersOf(std::vector<int>{5}));
  std::promise<std::string> said;
  std::future<std::string> ended = said.get_future();
  std::thread load([&] {
    said.set_value(
        LoadArchivePlotColumns(name, NAN, NAN, columns, {}, 2, kArchiveSplitFrames, &stop));
  });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server.asked() && std::chrono::steady_clock::now() < bound) server.wait(100);
  EXPECT_TRUE(server.asked());
  stop.stop();
  const bool stopped = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  load.join();
  ASSERT_TRUE(stopped) << "the load still waits for the server";
  EXPECT_EQ(ended.get(), "cannot open the archive postgresql://quorvex:***@127.0.0.1:" +
                             std::to_string(listener.port()) +
                             "/mission?connect_timeout=60: stopped while waiting for the "
                             "archive's server");
  const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server.closed() && std::chrono::steady_clock::now() < closing) server.wait(100);
  EXPECT_TRUE(server.closed()) << "the load still holds its connection";
}

// A store opened after the stop is stopped too: a load of a file, in one
// pass or in two halves, reads none of its frames to the end.
TEST(ArchiveLoadStop, StopsTheStoresOpenedAfterIt) {
  const testsupport::TempFolder folder;
  const std::string archive =
      MakeArchive(folder, {"3000 frames", Times(kStartMs, 3000, 1000), {}, NAN, NAN});
  archive::ArchiveStop stop;
  stop.stop();
  for (const int threads : {1, 2}) {
    PlotColumns columns(PlotParametersOf(std::vector<int>{5}));
    EXPECT_EQ(LoadArchivePlotColumns(archive, NAN, NAN, columns, {}, threads, 0, &stop),
              "cannot read the archive " + archive + ": stopped while reading the archive")
        << threads;
    EXPECT_LT(columns.size(), 3000u) << threads;
  }
  PlotColumns whole(PlotParametersOf(std::vector<int>{5}));
  EXPECT_EQ(LoadArchivePlotColumns(archive, NAN, NAN, whole), "");
  EXPECT_EQ(whole.size(), 3000u);
}

}  // namespace
}  // namespace quorvex
