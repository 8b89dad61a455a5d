// The web view's watch of its archive, on an SQLite file and on a
// PostgreSQL server: a commit from another connection is told within the
// wait, the plot summaries hold its records when the wait returns, and a
// stop ends a wait at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "serve/api/archive_api.h"
#include "tests/archive/backend_archive.h"
#include "tests/serve/api/api_test_support.h"
#include "tests/support/child_process.h"

namespace quorvex::servetest {
namespace {

using archivetest::Backend;
using archivetest::BackendArchive;
using archivetest::PostgresServer;
using nlohmann::json;
using namespace std::chrono_literals;

class ArchiveWatch : public testing::TestWithParam<Backend> {};

TEST_P(ArchiveWatch, aCommitElsewhereIsToldAndFoldedIntoThePlots) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  auto writer = archive.open();
  AddFrames(*writer, Evenly(kMarch1Ms, 10'000, 30));
  const auto api = serve::ArchiveApi::Open(archive.name(), {});
  ASSERT_TRUE(api->waitForSummaries(30s));
  EXPECT_FALSE(api->waitForChange(200ms)) << "nothing changed";

  // A frame a day later, from another connection.
  const std::int64_t later = kMarch1Ms + 24 * 60 * 60 * 1000;
  AddFrames(*writer, {{later, {"LATE"}}}, 30);
  EXPECT_TRUE(api->waitForChange(1s));
  const json now = json::parse(api->nowJson());
  EXPECT_EQ(now["frames"], 31);
  EXPECT_EQ(now["record"]["timeMs"], later);
  EXPECT_EQ(now["record"]["stations"], json::array({"LATE"}));
  const json plot = json::parse(api->get("plot", QueryOf("p=0&range=mission&width=10")).body);
  EXPECT_EQ(plot["source"], "summaries");
  EXPECT_EQ(plot["series"][0]["t"].back(), later);

  // Frames older than those summarized, as a sync or an import brings them,
  // are folded in too.
  AddFrames(*writer, {{kMarch1Ms - 3'600'000}}, 31);
  EXPECT_TRUE(api->waitForChange(1s));
  const json older = json::parse(api->get("plot", QueryOf("p=0&range=mission&width=10")).body);
  EXPECT_EQ(older["series"][0]["t"].front(), kMarch1Ms - 3'600'000);
  EXPECT_EQ(older["source"], "summaries");
  // And so are their receptions.
  const json stations =
      json::parse(api->get("stations", QueryOf("fromMs=" + std::to_string(kMarch1Ms - 3'600'000) +
                                               "&toMs=" + std::to_string(later - 1)))
                      .body);
  EXPECT_EQ(stations["source"], "summaries");
  EXPECT_EQ(stations["stations"], json::array({"S1"}));
  ASSERT_EQ(stations["days"].size(), 2u);
  EXPECT_EQ(stations["days"][0]["day"], "2024-02-29");
  EXPECT_EQ(stations["days"][0]["receptions"], json::array({1}));
  EXPECT_EQ(stations["days"][1]["receptions"], json::array({30}));
}

TEST_P(ArchiveWatch, aStopEndsAWaitAtOnce) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  AddFrames(*archive.open(), Evenly(kMarch1Ms, 10'000, 3));
  const auto api = serve::ArchiveApi::Open(archive.name(), {});
  auto waiting = std::async(std::launch::async, [&] { return api->waitForChange(60s); });
  api->stopWaiting();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(api->waitForChange(60s)) << "and every wait after it";
}

TEST(ArchiveWatchServer, aServerFoundAgainIsToldAsAChange) {
  if (PostgresServer::BinaryFolder().empty())
    GTEST_SKIP() << "PostgreSQL server binaries (postgresql-15) are missing";
  // A cluster of the test's own, as it is stopped and started again.
  PostgresServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  const std::string name = server.newDatabase("archive");
  AddFrames(*archive::OpenArchiveByName(name, archive::OpenMode::ReadWriteCreate),
            Evenly(kMarch1Ms, 10'000, 3));
  const auto api = serve::ArchiveApi::Open(name, {});
  ASSERT_TRUE(api->waitForSummaries(30s));

  server.stop();
  EXPECT_FALSE(api->waitForChange(300ms)) << "a lost server is no change";
  ASSERT_TRUE(server.start()) << server.error();
  // Committed before the watch listens again: its notification is lost,
  // the return of the server tells it.
  const std::int64_t later = kMarch1Ms + 60'000;
  AddFrames(*archive::OpenArchiveByName(name, archive::OpenMode::ReadWriteCreate), {{later}}, 3);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return api->waitForChange(1s); }, 60s));
  EXPECT_EQ(json::parse(api->nowJson())["record"]["timeMs"], later);
  ASSERT_TRUE(api->waitForSummaries(30s));
  const json plot = json::parse(api->get("plot", QueryOf("p=0&range=mission&width=1")).body);
  EXPECT_EQ(plot["series"][0]["t"].back(), later);
}

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveWatch,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return archivetest::BackendName(info.param); });

}  // namespace
}  // namespace quorvex::servetest
