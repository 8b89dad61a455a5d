/*
 * Tests HttpServer end to end through the Served fixture, sending real requests over loopback with
 * the raw client, so status, headers and body are checked as a client receives them. FakeApi
 * stands behind the server and counts the answers it enters, which lets a test prove which
 * requests reached the handler and keep workers busy at will. The cases cover routing of the fixed
 * files and the API, refusal of path climbing, methods, bodies and oversized heads, query
 * decoding, the bearer token, the worker queue's limit, start errors, and serving on IPv6.
 */
#include "serve/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/serve/http_client.h"
#include "tests/serve/served.h"

namespace quorvex::serve {
namespace {

using testsupport::Get;
using testsupport::HttpResponse;
using testsupport::Request;
using testsupport::Served;

// The exact policy every checked response must carry, the fixed files and the error answers alike.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// `api` adds the no-store check, which only answers under /api/ must have.
void ExpectSecurityHeaders(HttpResponse& response, bool api) {
  EXPECT_EQ(response.headers["content-security-policy"], kPolicy);
  EXPECT_EQ(response.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(response.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(response.headers["x-frame-options"], "DENY");
  if (api) {
    EXPECT_EQ(response.headers["cache-control"], "no-store");
  }
}

TEST(HttpServer, routesTheFixedFilesAndTheApiAndNothingElse) {
  Served served;
  struct Case {
    const char* method;
    std::string target;
    std::string head;
    int status;
    const char* contentType;
    std::string body;  // "" for any
  };
  // The 4,100-byte query makes the target long enough that the server must answer 414.
  const std::string longTarget = "/api/now?x=" + std::string(4100, 'a');
  const Case cases[] = {
      {"GET", "/", "", 200, "text/html; charset=utf-8", testsupport::kIndexPage},
      {"GET", "/app.js", "", 200, "text/javascript; charset=utf-8", testsupport::kScript},
      {"GET", "/app.js?v=2", "", 200, "text/javascript; charset=utf-8", testsupport::kScript},
      {"GET", "/api/now", "", 200, "application/json", R"({"answer":"now"})"},
      {"GET", "/api/unknown", "", 404, "application/json", R"({"error":"unknown"})"},
      // What no table holds, and every way of climbing out of one.
      {"GET", "/index.html", "", 404, "application/json", R"({"error":"no such page"})"},
      {"GET", "/../etc/passwd", "", 404, "application/json", ""},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404, "application/json", ""},
      {"GET", "/api/../etc/passwd", "", 404, "application/json", ""},
      {"GET", "/api/%2e%2e/etc/passwd", "", 404, "application/json", ""},
      {"GET", "/api/now/../../etc/passwd", "", 404, "application/json", ""},
      {"GET", "//etc/passwd", "", 404, "application/json", ""},
      {"GET", "/app.js/../app.js", "", 404, "application/json", ""},
      {"GET", "/api/Now", "", 404, "application/json", ""},
      {"GET", "/api/", "", 404, "application/json", ""},
      // Methods, bodies and sizes.
      {"POST", "/api/now", "Content-Length: 0\r\n", 405, "application/json", ""},
      {"PUT", "/", "Content-Length: 2\r\n", 405, "application/json", ""},
      {"DELETE", "/api/now", "", 405, "application/json", ""},
      {"GET", "/api/now", "Content-Length: 5\r\n", 413, "application/json", ""},
      {"GET", "/api/now", "Transfer-Encoding: chunked\r\n", 413, "application/json", ""},
      {"GET", longTarget, "", 414, "application/json", ""},
  };
  // Each case goes over a connection of its own, so one refusal cannot affect the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 40) + " " + c.head);
    HttpResponse response = Request(served.port, c.method, c.target, c.head);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers["content-type"], c.contentType);
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
    }
    if (c.status == 405) {
      EXPECT_EQ(response.headers["allow"], "GET, HEAD");
    }
    // The API header set is chosen by the target's prefix, so "/api/../etc/passwd" must also carry
    // no-store.
    ExpectSecurityHeaders(response, c.target.starts_with("/api/"));
  }
  // Only the two requests of known form reached the handler.
  EXPECT_TRUE(served.api.waitUntil([](const auto& api) { return api.answersEntered() == 2; }));

  // HEAD on "/" answers with the page's status and headers but an empty body.
  HttpResponse head = Request(served.port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  ExpectSecurityHeaders(head, false);
}

TEST(HttpServer, refusesARequestHeadBeyondTheConnectionsMemory) {
  Served served;
  // A 40 KiB header line must give 431 and a 40 KiB target 414; a plain request afterwards must
  // still be answered, and only that one reaches the handler.
  const std::string huge = "X-Filler: " + std::string(40 * 1024, 'h') + "\r\n";
  EXPECT_EQ(Request(served.port, "GET", "/api/now", huge).status, 431);
  EXPECT_EQ(Get(served.port, "/api/now?x=" + std::string(40 * 1024, 'a')).status, 414);
  EXPECT_EQ(Get(served.port, "/api/now").status, 200);
  EXPECT_TRUE(served.api.waitUntil([](const auto& api) { return api.answersEntered() == 1; }));
}

TEST(HttpServer, handsTheHandlerTheDecodedQueryInOrder) {
  Served served;
  // '+' must become a space, %3A a colon and %E2%80%93 its three bytes. "empty", with no '=',
  // gives an empty value, and the trailing '&' adds no pair. Repeated names are kept in order.
  const HttpResponse response =
      Get(served.port, "/api/plot?p=6&p=20&from=2024-03-01+12%3A00&to=%E2%80%93&empty&");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"answer":"plot"})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"p", "6"}, {"p", "20"}, {"from", "2024-03-01 12:00"}, {"to", "\xE2\x80\x93"}, {"empty", ""}};
  EXPECT_EQ(served.api.lastQuery().parameters, expected);
}

TEST(HttpServer, theApiAndItsEventsNeedTheTokenThePageDoesNot) {
  const std::string token = "s3cret-Token_42";
  Served served(token);
  struct Case {
    const char* target;
    std::string head;
    int status;
  };
  // A token one character short or long, the Basic scheme, and a token in the query are all
  // refused, while the scheme's name is matched in any case.
  const Case cases[] = {
      {"/", "", 200},
      {"/app.js", "", 200},
      {"/api/now", "", 401},
      {"/api/now", "Authorization: Bearer wrong\r\n", 401},
      {"/api/now", "Authorization: Bearer s3cret-Token_4\r\n", 401},
      {"/api/now", "Authorization: Bearer s3cret-Token_422\r\n", 401},
      {"/api/now", "Authorization: Basic " + token + "\r\n", 401},
      {"/api/now?token=s3cret-Token_42", "", 401},
      {"/api/events", "", 401},
      {"/api/records.csv", "", 401},
      {"/api/nothing", "", 401},
      {"/api/now", "Authorization: Bearer " + token + "\r\n", 200},
      {"/api/now", "Authorization: bearer " + token + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.head);
    HttpResponse response = Get(served.port, c.target, c.head);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(response.headers["www-authenticate"], "Bearer");
      EXPECT_EQ(response.body, R"({"error":"a token is needed"})");
      ExpectSecurityHeaders(response, true);
    }
  }
  // Only the two requests that carried the right token reach the handler.
  EXPECT_TRUE(served.api.waitUntil([](const auto& api) { return api.answersEntered() == 2; }));
}

TEST(HttpServer, refusesAnswersBeyondTheWorkersQueueAtOnce) {
  Served served;
  served.api.hold(true);
  std::vector<std::future<HttpResponse>> answers;
  const auto ask = [&] {
    answers.push_back(std::async(std::launch::async, [&] { return Get(served.port, "/api/now"); }));
  };
  // Two requests hold both workers; 64 more wait in the queue; the rest
  // are refused while the workers are held.
  ask();
  ask();
  // Both held requests are inside the handler, so both workers are busy before the next 69 are
  // sent.
  ASSERT_TRUE(served.api.waitUntil([](const auto& api) { return api.answersEntered() == 2; }));
  constexpr int kRefused = 5;
  for (int n = 0; n < 64 + kRefused; ++n) ask();
  std::vector<bool> refused(answers.size(), false);
  int refusals = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Refused requests finish at once while the others stay blocked in the held handler, so polling
  // each future for 1 ms finds the refusals without waiting on the rest.
  while (refusals < kRefused && std::chrono::steady_clock::now() < until) {
    for (std::size_t n = 0; n < answers.size(); ++n) {
      if (refused[n] ||
          answers[n].wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        continue;
      refused[n] = true;
      const HttpResponse response = answers[n].get();
      EXPECT_EQ(response.status, 503);
      EXPECT_EQ(response.body, R"({"error":"the server is busy"})");
      ++refusals;
    }
  }
  EXPECT_EQ(refusals, kRefused);
  served.api.hold(false);
  int answered = 0;
  for (std::size_t n = 0; n < answers.size(); ++n)
    if (!refused[n]) answered += answers[n].get().status == 200;
  // 66 is the 2 held requests plus the 64 that waited in the queue, all answered once the hold
  // ends.
  EXPECT_EQ(answered, 66);
}

TEST(HttpServer, startSaysWhyItCannotListen) {
  Served served;
  HttpServer::Options options;
  options.listen = {"127.0.0.1", served.port};
  testsupport::FakeApi api;
  // A second server asked to listen on the port the fixture already holds.
  HttpServer second(std::move(options), api);
  try {
    second.start();
    FAIL() << "a second server listened on a taken port";
  } catch (const std::runtime_error& error) {
    // The message names the address and port, then the system's text for the error.
    EXPECT_EQ(std::string(error.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(served.port) +
                  ": Address already in use");
  }
}

TEST(HttpServer, servesOnIpv6Loopback) {
  HttpServer::Options options;
  // Port 0 lets the system choose, and port() then gives the port actually bound.
  options.listen = {"::1", 0};
  options.files = {{"/", "text/html", "v6"}};
  testsupport::FakeApi api;
  HttpServer server(std::move(options), api);
  try {
    server.start();
  } catch (const std::runtime_error& error) {
    // A host without IPv6 loopback makes start throw, and the test is skipped instead of failed.
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  EXPECT_NE(server.port(), 0);
  // A raw IPv6 socket is used here because ConnectLoopback only makes IPv4 connections.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(server.port());
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  testsupport::SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string bytes;
  testsupport::ReadToEnd(fd, bytes);
  ::close(fd);
  const HttpResponse response = testsupport::ParseResponse(bytes);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "v6");
}

}  // namespace
}  // namespace quorvex::serve
