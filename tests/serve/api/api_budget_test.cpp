// The time an answer may take: an answer that outlives it is stopped in
// the archive and refused, and the server's next answers are given as
// before, on a PostgreSQL archive whose table another connection holds.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "serve/api/archive_api.h"
#include "tests/archive/backend_archive.h"
#include "tests/serve/api/api_test_support.h"

namespace quorvex::servetest {
namespace {

using archivetest::Backend;
using archivetest::BackendArchive;
using archivetest::PostgresServer;
using nlohmann::json;
using namespace std::chrono_literals;

struct Connection {
  PGconn* pg;
  ~Connection() { PQfinish(pg); }
  bool run(const char* sql) {
    PGresult* result = PQexec(pg, sql);
    const bool ran = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ran;
  }
};

TEST(AnswerBudget, anAnswerPastItsTimeIsRefusedAndTheNextAnswered) {
  BackendArchive archive(Backend::Postgres);
  QUORVEX_REQUIRE_BACKEND(archive, Backend::Postgres);
  AddFrames(*archive.open(), Evenly(kMarch1Ms, 10'000, 30));
  serve::ArchiveApi::Options options;
  options.summaries = false;
  // Long enough for a fresh connection and a plot on a busy machine (a
  // sanitizer build), short beside a wait for the lock.
  options.answerBudget = 2s;
  const auto api = serve::ArchiveApi::Open(archive.name(), {}, options);
  const std::string range =
      "fromMs=" + std::to_string(kMarch1Ms) + "&toMs=" + std::to_string(kMarch1Ms + 300'000);
  ASSERT_EQ(api->get("stations", QueryOf(range)).status, 200);

  // Another connection holds the receptions: what reads them waits, and
  // without a bound would wait as long as it holds them.
  Connection holder{PQconnectdb(archive.name().c_str())};
  ASSERT_EQ(PQstatus(holder.pg), CONNECTION_OK) << PQerrorMessage(holder.pg);
  ASSERT_TRUE(holder.run("BEGIN")) << PQerrorMessage(holder.pg);
  ASSERT_TRUE(holder.run("LOCK TABLE reception IN ACCESS EXCLUSIVE MODE"))
      << PQerrorMessage(holder.pg);
  for (const char* name : {"stations", "now"}) {
    const serve::Answer slow = api->get(name, QueryOf(range));
    EXPECT_EQ(slow.status, 503) << name << ": " << slow.body;
    EXPECT_EQ(slow.body, R"({"error":"the answer took too long; choose a shorter range"})");
  }
  // What does not read them is answered meanwhile.
  const serve::Answer plot = api->get("plot", QueryOf("p=0&width=10&" + range));
  EXPECT_EQ(plot.status, 200) << plot.body;
  EXPECT_EQ(json::parse(plot.body)["series"][0]["t"].back(), kMarch1Ms + 29 * 10'000);

  ASSERT_TRUE(holder.run("ROLLBACK"));
  const serve::Answer now = api->get("now", {});
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_EQ(json::parse(now.body)["record"]["timeMs"], kMarch1Ms + 29 * 10'000);
  const serve::Answer stations = api->get("stations", QueryOf(range));
  ASSERT_EQ(stations.status, 200) << stations.body;
  EXPECT_EQ(json::parse(stations.body)["days"][0]["receptions"], json::array({30}));
}

}  // namespace
}  // namespace quorvex::servetest
