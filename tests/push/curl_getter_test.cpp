#include "push/curl_getter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "push/curl_module.h"
#include "tests/support/http_test_server.h"
#include "tests/support/ports.h"

namespace quorvex::push {
namespace {

using testsupport::HttpTestAnswer;
using testsupport::HttpTestServer;

constexpr char kToken[] = "Token 5ecr3t-t0ken-XY";
constexpr char kCredentials[] = "5ecr3t-t0ken-XY";

// Time-outs that no case here reaches unless it tests them.
GetTimeouts Patient() {
  return {std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)};
}

HttpTestAnswer Answer(int status, std::string body, testsupport::HttpHeaders headers = {}) {
  HttpTestAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  return answer;
}

// The peak of the program's resident memory, in KiB.
long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The gets of one getter, from the module as the program loads it: each
// answer whole, with its own headers and none of the one before.
TEST(CurlGetterTest, givesEachAnswersStatusBodyAndHeaders) {
  HttpTestServer server;
  struct Case {
    const char* target;
    HttpTestAnswer answer;
    const char* link;
    const char* retryAfter;
  };
  const Case cases[] = {
      {"/api/telemetry/?satellite=1&cursor=a",
       Answer(200, R"([{"frame":"C0FFEE"}])",
              {{"Link", "<http://127.0.0.1/api/telemetry/?cursor=b>; rel=\"next\""}}),
       "<http://127.0.0.1/api/telemetry/?cursor=b>; rel=\"next\"", ""},
      // Names in any case; the last of two.
      {"/api/telemetry/?cursor=b",
       Answer(200, R"({"next":null,"results":[]})",
              {{"LINK", "<http://127.0.0.1/first>; rel=\"prev\""},
               {"link", "<http://127.0.0.1/last>; rel=\"next\""}}),
       "<http://127.0.0.1/last>; rel=\"next\"", ""},
      {"/api/telemetry/?page=9", Answer(404, R"({"detail":"Invalid page."})"), "", ""},
      {"/api/telemetry/?page=2", Answer(429, "slow down", {{"retry-after", " 2 "}}), "", "2"},
      {"/api/telemetry/?page=3", Answer(401, R"({"detail":"Invalid token."})"), "", ""},
      {"/api/telemetry/?page=4", Answer(500, ""), "", ""},
  };
  std::string error;
  std::unique_ptr<HttpGetter> getter = NewCurlGetter(Patient(), kDefaultBodyLimit, error);
  ASSERT_TRUE(getter) << error;
  for (const Case& c : cases) {
    server.on(c.target, {c.answer});
    const HttpAnswer answer = getter->get(server.url(c.target), kToken);
    EXPECT_EQ(answer.failure, "") << c.target;
    EXPECT_EQ(answer.status, c.answer.status) << c.target;
    EXPECT_EQ(answer.body, c.answer.body) << c.target;
    EXPECT_EQ(answer.link, c.link) << c.target;
    EXPECT_EQ(answer.retryAfter, c.retryAfter) << c.target;
    EXPECT_EQ(answer.location, "") << c.target;
    EXPECT_FALSE(answer.timedOut || answer.tooLarge) << c.target;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, cases[i].target);
  }
  EXPECT_EQ(requests[0].queryValue("satellite"), "1");
}

TEST(CurlGetterTest, sendsTheAuthorizationOnlyWhenGiven) {
  HttpTestServer server;
  server.on("/t", {Answer(200, "[]")});
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  EXPECT_EQ(getter.get(server.url("/t"), kToken).status, 200);
  EXPECT_EQ(getter.get(server.url("/t"), "").status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), kToken);
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

// The caller decides whether a redirect is followed and whether the token
// goes along: the getter gives back where it points and goes nowhere.
TEST(CurlGetterTest, followsNoRedirect) {
  HttpTestServer elsewhere;
  elsewhere.on("/api/telemetry/", {Answer(200, "[]")});
  HttpTestServer server;
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  for (const int status : {301, 302, 303, 307, 308}) {
    const std::string location = elsewhere.url("/api/telemetry/?s=" + std::to_string(status));
    server.on("/api/telemetry/", {Answer(status, "moved", {{"Location", location}})});
    const HttpAnswer answer = getter.get(server.url("/api/telemetry/"), kToken);
    EXPECT_EQ(answer.failure, "") << status;
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.location, location);
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Each way a get fails: no status, body or header of a half answer, and
// never the token in the failure's words.
TEST(CurlGetterTest, aGetThatFailsSaysWhyAndKeepsNothingOfTheAnswer) {
  HttpTestServer server;
  HttpTestAnswer silent;
  silent.silent = true;
  HttpTestAnswer cut = Answer(200, R"([{"frame":"C0FFEE","timestamp":"2021-03-30T09:01:44Z"}])");
  cut.cutAfter = 20;
  HttpTestAnswer cutChunks = cut;
  cutChunks.chunked = true;
  server.on("/silent", {silent});
  server.on("/cut", {cut});
  server.on("/cut-chunks", {cutChunks});
  const testsupport::RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  const auto shortly = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    std::string url;
    GetTimeouts timeouts;
    bool timedOut;
    const char* said;
  };
  const Case cases[] = {
      {"total time-out",
       server.url("/silent"),
       {Patient().connect, Patient().stalled, shortly},
       true,
       "time-out"},
      {"stall",
       server.url("/silent"),
       {Patient().connect, shortly, Patient().total},
       true,
       "time-out"},
      {"cut", server.url("/cut"), Patient(), false, "cut short"},
      {"cut chunks", server.url("/cut-chunks"), Patient(), false, "cut short"},
      {"refused", refused, Patient(), false, "onnect"},
      {"other protocol", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", Patient(), false,
       "ftp"},
      {"a file", "file:///etc/hostname", Patient(), false, "file"},
  };
  for (const Case& c : cases) {
    CurlGetter getter(c.timeouts, kDefaultBodyLimit);
    const HttpAnswer answer = getter.get(c.url, kToken);
    EXPECT_NE(answer.failure.find(c.said), std::string::npos) << c.name << ": " << answer.failure;
    EXPECT_EQ(answer.failure.find(kCredentials), std::string::npos) << c.name;
    EXPECT_EQ(answer.timedOut, c.timedOut) << c.name;
    EXPECT_FALSE(answer.tooLarge) << c.name;
    EXPECT_EQ(answer.status, 0) << c.name;
    EXPECT_EQ(answer.body, "") << c.name;
  }
  // Only the silent and cut cases reached the server: the other protocols
  // were refused before any connection.
  EXPECT_EQ(server.requests().size(), 4u);
}

// What the tests of paging tell the server: a target's answers in turn,
// the last one again; a target with its query before its path; the rest
// to a handler of the test's own (pages by number, then 404).
TEST(CurlGetterTest, theServerAnswersInTurnByTargetAndByHandler) {
  HttpTestServer server;
  server.on("/api/telemetry/", {Answer(500, "busy"), Answer(200, "[1]")});
  server.on("/api/telemetry/?satellite=7", {Answer(429, "", {{"Retry-After", "2"}})});
  server.otherwise([](const testsupport::HttpTestRequest& request) {
    const std::string page = request.queryValue("page").value_or("");
    return page == "1" || page == "2" ? Answer(200, page)
                                      : Answer(404, R"({"detail":"Invalid page."})");
  });
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  const std::pair<const char*, int> expected[] = {
      {"/api/telemetry/?satellite=1", 500},
      {"/api/telemetry/?satellite=1", 200},
      {"/api/telemetry/", 200},
      {"/api/telemetry/?satellite=7", 429},
      {"/other/?page=1", 200},
      {"/other/?page=2", 200},
      {"/other/?page=3", 404},
      {"/other/", 404},
  };
  for (const auto& [target, status] : expected)
    EXPECT_EQ(getter.get(server.url(target), "").status, status) << target;
  EXPECT_EQ(getter.get(server.url("/other/?page=2"), "").body, "2");
  EXPECT_EQ(server.requests().size(), std::size(expected) + 1);
}

// A header of the caller's making cannot ride in on the authorization.
TEST(CurlGetterTest, refusesAnAuthorizationWithALineBreak) {
  HttpTestServer server;
  server.on("/t", {Answer(200, "[]")});
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  const HttpAnswer answer = getter.get(server.url("/t"), "Token abc\r\nX-Injected: yes");
  EXPECT_NE(answer.failure, "");
  EXPECT_EQ(answer.status, 0);
  EXPECT_TRUE(server.requests().empty());
}

// A stop from another thread, while the server says nothing and no
// time-out is near, ends the get; every later get ends at its start.
TEST(CurlGetterTest, cancelFromAnotherThreadBreaksOffTheGet) {
  HttpTestServer server;
  HttpTestAnswer silent;
  silent.silent = true;
  server.on("/silent", {silent});
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  HttpAnswer answer;
  std::thread getting([&] { answer = getter.get(server.url("/silent"), kToken); });
  ASSERT_TRUE(server.waitForRequests(1));
  getter.cancel();
  getting.join();
  EXPECT_EQ(answer.failure, kStopped);
  EXPECT_FALSE(answer.timedOut);
  EXPECT_EQ(answer.status, 0);
  // The connection was let go.
  EXPECT_TRUE(server.waitForAnswered(1));
  EXPECT_EQ(getter.get(server.url("/silent"), kToken).failure, kStopped);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A page of any size costs at most the limit: one that says its length is
// refused at its head, one sent in chunks as soon as it passes the limit;
// a page of exactly the limit is kept whole.
TEST(CurlGetterTest, aBodyOverTheLimitIsBrokenOffAndNotKept) {
  constexpr std::uint64_t kLimit = 1 << 20;
  constexpr std::uint64_t kLargePage = 50'000'000;
  const std::string pattern = R"({"frame":"C0FFEE","observer":"DL0ABC-JO40"},)";
  const std::string atTheLimit = [&] {
    std::string body;
    while (body.size() < kLimit) body += pattern;
    body.resize(kLimit);
    return body;
  }();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    HttpTestServer server;
    HttpTestAnswer large = Answer(200, pattern);
    large.repeatedTo = kLargePage;
    large.chunked = chunked;
    HttpTestAnswer limit = large;
    limit.repeatedTo = kLimit;
    server.on("/large", {large});
    server.on("/limit", {limit});
    CurlGetter getter(Patient(), kLimit);

    const HttpAnswer whole = getter.get(server.url("/limit"), "");
    EXPECT_EQ(whole.failure, "");
    EXPECT_FALSE(whole.tooLarge);
    EXPECT_TRUE(whole.body == atTheLimit) << whole.body.size() << " bytes";

    const long before = PeakMemoryKiB();
    const HttpAnswer answer = getter.get(server.url("/large"), kToken);
    EXPECT_TRUE(answer.tooLarge);
    EXPECT_FALSE(answer.timedOut);
    EXPECT_NE(answer.failure.find("limit"), std::string::npos) << answer.failure;
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.body, "");
    // The transfer ended: the server could not send the page.
    ASSERT_TRUE(server.waitForAnswered(2));
    EXPECT_LT(server.requests()[1].bodyBytesSent, kLargePage);
    EXPECT_LT(PeakMemoryKiB() - before, 16 * 1024);
  }
}

// The default limit takes a page of 50 MB whole.
TEST(CurlGetterTest, aLargePageWithinTheLimitComesWhole) {
  constexpr std::uint64_t kLargePage = 50'000'000;
  const std::string pattern = R"({"frame":"C0FFEE","timestamp":"2021-03-30T09:01:44Z"},)";
  HttpTestServer server;
  HttpTestAnswer large = Answer(200, pattern);
  large.repeatedTo = kLargePage;
  server.on("/large", {large});
  CurlGetter getter(Patient(), kDefaultBodyLimit);
  const HttpAnswer answer = getter.get(server.url("/large"), "");
  EXPECT_EQ(answer.failure, "");
  ASSERT_EQ(answer.body.size(), kLargePage);
  for (std::uint64_t at = 0; at < kLargePage; at += 999'983)
    ASSERT_EQ(answer.body[at], pattern[at % pattern.size()]) << at;
}

}  // namespace
}  // namespace quorvex::push
