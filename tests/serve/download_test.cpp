// Downloads: streamed whole through a bounded buffer, cut when their body
// fails or their client stalls, at most two at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "tests/serve/http_client.h"
#include "tests/serve/served.h"

namespace quorvex::serve {
namespace {

using testsupport::BodyOf;
using testsupport::Get;
using testsupport::HttpResponse;
using testsupport::Served;

// Bytes no two positions of which repeat soon, so that a lost or doubled
// piece shows.
std::string Bytes(std::size_t size) {
  // Each byte comes from a 32-bit linear congruential step whose upper bits, taken modulo 26, pick
  // a letter from 'a' to 'z'. The fixed seed makes every call of the same size yield the same
  // bytes, so the handler and the test's expectation agree.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>('a' + (state >> 16) % 26);
  }
  return bytes;
}

// Builds a 200 answer whose head carries the CSV type and no text of its own. The bytes come from
// `body` through BodyOf, and `fileName` is the name the server is to put into the attachment
// header.
StreamAnswer Download(std::function<void(const BodyOf::Write&)> body,
                      std::string fileName = "quorvex.csv") {
  return {{200, "text/csv; charset=utf-8", ""}, std::make_unique<BodyOf>(std::move(body)),
          std::move(fileName)};
}

TEST(Downloads, streamTheWholeBodyWithItsNameAndHeaders) {
  Served served;
  const std::string expected = Bytes(3'000'000);
  std::string askedName;
  Query askedQuery;
  served.api.onDownload([&](std::string_view name, const Query& query) {
    askedName = name;
    askedQuery = query;
    return Download(
        [&](const BodyOf::Write& write) {
          // Pieces of every size, from a byte to several times the buffer's
          // blocks.
          std::size_t at = 0;
          // The piece size runs 1, 4, 13, 40, 121 and so on, since each step is size*3 mod 70001
          // plus one. It stays between 1 and 70001 and keeps changing, and the last piece is cut
          // to what is left of the 3,000,000 bytes.
          for (std::size_t size = 1; at < expected.size(); size = size * 3 % 70'001 + 1) {
            const std::size_t piece = std::min(size, expected.size() - at);
            // A false return means the server will take no more, so the body stops instead of
            // writing on.
            if (!write(std::string_view(expected).substr(at, piece))) return;
            at += piece;
          }
        },
        "quorvex \"x\"\r\nX-Evil: 1.csv");
  });
  HttpResponse response = Get(served.port, "/api/records.csv?from=2024-03-01&to=2024-03-02");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.body.size(), expected.size());
  // Compared through EXPECT_TRUE so that a mismatch does not print two 3 MB strings.
  EXPECT_TRUE(response.body == expected);
  EXPECT_EQ(response.headers["content-type"], "text/csv; charset=utf-8");
  // The name's space, quotes, CR, LF and colon each become an underscore, so the header stays one
  // line and no X-Evil header appears.
  EXPECT_EQ(response.headers["content-disposition"],
            "attachment; filename=\"quorvex__x___X-Evil__1.csv\"");
  EXPECT_EQ(response.headers.count("x-evil"), 0U);
  EXPECT_EQ(response.headers["cache-control"], "no-store");
  EXPECT_EQ(response.headers.count("content-security-policy"), 1U);
  // The handler gets the name after /api/ without the query, and the query's pairs in the order
  // they were sent.
  EXPECT_EQ(askedName, "records.csv");
  EXPECT_EQ(askedQuery.parameters,
            (std::vector<std::pair<std::string, std::string>>{{"from", "2024-03-01"},
                                                             {"to", "2024-03-02"}}));
}

TEST(Downloads, anErrorHeadIsAnsweredAsItIs) {
  Served served;
  served.api.onDownload([](std::string_view, const Query&) {
    // A null body makes this a plain answer: the head's own JSON is the whole body, and no
    // attachment header is added.
    return StreamAnswer{{400, "application/json", R"({"error":"from is after to"})"}, nullptr, {}};
  });
  const HttpResponse response = Get(served.port, "/api/records.jsonl?from=2025-01-01&to=2024-01-01");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"error":"from is after to"})");
  EXPECT_EQ(response.headers.count("content-disposition"), 0U);
}

TEST(Downloads, aBodyThatFailsMidwayCutsTheConnection) {
  Served served;
  const std::string start = Bytes(100'000);
  served.api.onDownload([&](std::string_view, const Query&) {
    return Download([&](const BodyOf::Write& write) {
      // The first piece is written before the throw, so the client has some bytes when the
      // transfer is cut.
      write(start);
      throw std::runtime_error("the archive's server went away");
    });
  });
  const HttpResponse response = Get(served.port, "/api/records.csv");
  EXPECT_EQ(response.status, 200);
  // The client sees a broken transfer, never a short body that looks whole.
  EXPECT_FALSE(response.complete);
  // The client may get less than the first piece, but what it does get must match that piece's
  // start byte for byte.
  EXPECT_LE(response.body.size(), start.size());
  EXPECT_EQ(response.body, start.substr(0, response.body.size()));
}

TEST(Downloads, aClientThatStopsTakingEndsTheWritingWithinItsBuffer) {
  ServerLimits limits;
  // A client that takes nothing is given 200 ms before the server ends the download's writing.
  limits.downloadStall = std::chrono::milliseconds(200);
  Served served({}, limits);
  std::promise<std::size_t> ended;
  served.api.onDownload([&](std::string_view, const Query&) {
    return Download([&](const BodyOf::Write& write) {
      const std::string piece(64 * 1024, 'p');
      std::size_t written = 0;
      while (write(piece)) written += piece.size();
      ended.set_value(written);
    });
  });
  // A 4 KiB receive buffer and no reads, so the server's sends soon stop getting through.
  const int client = testsupport::ConnectLoopback(served.port, 4096);
  testsupport::SendAll(client, "GET /api/records.csv HTTP/1.1\r\nHost: x\r\n\r\n");
  auto written = ended.get_future();
  // The body ends only when write returns false, so a ready future within 20 s shows that the
  // stall ended the writing.
  ASSERT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Without a reader the body got no further than the server's buffer and
  // the sockets' own.
  EXPECT_LT(written.get(), 16U << 20);
  // What the client then reads is cut, not whole.
  std::string bytes;
  // Reading now drains what was buffered up to the server's close, and the framing then shows the
  // body was cut short.
  EXPECT_TRUE(testsupport::ReadToEnd(client, bytes));
  EXPECT_FALSE(testsupport::ParseResponse(bytes).complete);
  ::close(client);
}

TEST(Downloads, atMostTwoAtOnce) {
  Served served;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> writing = 0;
  served.api.onDownload([&](std::string_view, const Query&) {
    // `open` is copied into the body, so each writer waits on its own copy of the same shared
    // gate.
    return Download([&, open](const BodyOf::Write& write) {
      ++writing;
      // `writing` is not guarded by the fake's mutex, so the waiters of waitUntil are woken here
      // to check it again.
      served.api.nudge();
      open.wait();
      write("done\n");
    });
  });
  auto first = std::async(std::launch::async, [&] { return Get(served.port, "/api/records.csv"); });
  auto second = std::async(std::launch::async, [&] { return Get(served.port, "/api/records.csv"); });
  ASSERT_TRUE(served.api.waitUntil([&](const auto&) { return writing == 2; }));
  // A third download, even under another name, is refused while both places are taken.
  const HttpResponse refused = Get(served.port, "/api/records.jsonl");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"too many downloads at once"})");
  // Opening the gate lets both bodies write their line and end.
  gate.set_value();
  EXPECT_EQ(first.get().body, "done\n");
  EXPECT_EQ(second.get().body, "done\n");
  // The places are free again once their clients have the whole body.
  EXPECT_EQ(Get(served.port, "/api/records.csv").body, "done\n");
}

}  // namespace
}  // namespace quorvex::serve
