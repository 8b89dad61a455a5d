// The sync from the SatNOGS DB on both databases, through a fake getter
// whose answers are scripted per URL and a fake clock: the three ways of
// paging, the waits a 429 asks for and the back-off of failures, a refused
// token, pages cut short, next pages and redirects to another host (never
// asked, the token never sent there), the import rules across pages, a
// second run that adds nothing, and a run broken off after some pages whose
// second run leaves the archive as one uninterrupted run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/sync/api_urls.h"
#include "archive/sync/satnogs_sync.h"
#include "base/told_counts.h"
#include "tests/archive/archive_test_support.h"
#include "tests/archive/backend_archive.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/http_test_server.h"

namespace quorvex::archivetest {
namespace {

using archive::SatnogsSync;
using archive::SyncOptions;
using archive::SyncReport;

// The base URL every sync is given; each request must start with it.
constexpr char kBase[] = "https://db.test";
// Written into options, a token file and the environment, and checked never to appear in any
// output.
constexpr char kToken[] = "c0ffee-T0ken";
// The window every case asks: 2023-05-01 00:00:00 to 2023-05-02 00:00:00 UTC.
constexpr std::int64_t kSinceMs = 1682899200000, kUntilMs = 1682985600000;
// The first page asked for the window: satellite, start and end, their colons percent-encoded as
// %3A, with no cursor or page number.
constexpr char kFirst[] =
    "https://db.test/api/telemetry/?satellite=43880&start=2023-05-01T00%3A00%3A00Z"
    "&end=2023-05-02T00%3A00%3A00Z";

// "2023-05-01T12:00:10Z", by the C library's calendar.
std::string IsoText(std::int64_t ms) {
  // Divides to whole seconds, dropping any milliseconds, as the DB's timestamps here carry none.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // 32 bytes hold the 20 characters of this form and the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The pass's telemetry frames, each at its time in whole seconds, as the
// DB's timestamps give them.
const std::vector<TimedFrame>& Frames() {
  // Built once, on first use.
  static const std::vector<TimedFrame> frames = [] {
    std::vector<TimedFrame> frames = Expected(Pass(12));
    // Each time is cut to a whole second, since Entry writes times through IsoText without
    // milliseconds; the archive's frames then match these.
    for (TimedFrame& frame : frames) frame.timeMs = frame.timeMs / 1000 * 1000;
    return frames;
  }();
  return frames;
}

// One entry as the DB writes it, with members the sync ignores.
std::string Entry(std::size_t frame, const std::string& observer = "KB9JHU-EM69uf",
                  std::int64_t laterMs = 0) {
  // observation_id is 7000 plus the frame's index; laterMs moves the timestamp, so the same bytes
  // can be heard again later by another observer.
  return R"({"sat_id":"XYZ","norad_cat_id":43880,"transmitter":"T","app_source":"network",)"
         R"("decoded":"","frame":")" +
         Hex(Frames()[frame].bytes, true) + R"(","observer":")" + observer +
         R"(","timestamp":")" + IsoText(Frames()[frame].timeMs + laterMs) +
         R"(","version":"1.2","observation_id":)" + std::to_string(7000 + frame) +
         R"(,"station_id":12})";
}

std::string Array(const std::vector<std::string>& entries) {
  std::string body = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
  return body + "]";
}

std::string Paged(const std::vector<std::string>& entries, const std::string& next) {
  // An empty `next` writes null, else the URL quoted; count is null, so the sync must not depend
  // on it.
  return R"({"count":null,"next":)" + (next.empty() ? "null" : "\"" + next + "\"") +
         R"(,"previous":null,"results":)" + Array(entries) + "}";
}

HttpAnswer Ok(std::string body, std::string link = "") {
  HttpAnswer answer;
  answer.status = 200;
  answer.body = std::move(body);
  answer.link = std::move(link);
  return answer;
}

HttpAnswer Status(int status, std::string header = "") {
  HttpAnswer answer;
  answer.status = status;
  // The header text goes to Retry-After for a 429 and to Location for a 3xx; for any other status
  // it is dropped.
  if (status == 429) answer.retryAfter = header;
  if (status >= 300 && status < 400) answer.location = header;
  return answer;
}

HttpAnswer TimedOut() {
  HttpAnswer answer;
  answer.timedOut = true;
  // No status is set, only the time-out flag and its text.
  answer.failure = "timed out after 30 s";
  return answer;
}

// A Link header naming `url` as the next page.
std::string LinkTo(const std::string& url) { return "<" + url + ">; rel=\"next\""; }

// Answers scripted per URL, each given once in order; every request is
// noted with its authorization. An unscripted URL fails the test.
class ScriptedGetter : public HttpGetter {
 public:
  using Script = std::map<std::string, std::deque<HttpAnswer>>;
  // Script maps each URL to its answers, given front first.
  explicit ScriptedGetter(Script script) : script_(std::move(script)) {}

  HttpAnswer get(const std::string& url, const std::string& authorization) override {
    // The request is noted before anything else, so even one that throws or is unscripted shows in
    // `asked`.
    asked.emplace_back(url, authorization);
    // Called with the count of requests so far, the first being 1; a throw from it leaves get()
    // with the request noted but unanswered.
    if (beforeAnswer) beforeAnswer(asked.size());
    auto found = script_.find(url);
    // A URL asked more times than it has answers counts as unscripted, so every extra retry or
    // unexpected page fails the test.
    if (found == script_.end() || found->second.empty()) {
      ADD_FAILURE() << "not scripted: " << url;
      HttpAnswer none;
      none.failure = "not scripted";
      return none;
    }
    // Moved out and popped, so each scripted answer is given once.
    HttpAnswer answer = std::move(found->second.front());
    found->second.pop_front();
    return answer;
  }
  // Only noted; the stop test checks it was called.
  void cancel() override { cancelled = true; }

  std::vector<std::pair<std::string, std::string>> asked;
  std::function<void(std::size_t request)> beforeAnswer;
  bool cancelled = false;

 private:
  Script script_;
};

// Time that moves only when the sync waits; each wait is noted.
class FakeClock : public archive::SyncClock {
 public:
  // Wall time is wallMs plus every wait so far, so a run sees time pass only by sleeping.
  std::int64_t nowMs() override { return wallMs + elapsed_.count(); }
  RetryBackOff::Clock::time_point steadyNow() override {
    // Steady time counts only the waits, from zero.
    return RetryBackOff::Clock::time_point(elapsed_);
  }
  // Each wait is noted, moves both clocks and then runs onSleep, where a test can stop the sync
  // mid-wait.
  void sleep(std::chrono::milliseconds wait) override {
    waits.push_back(wait);
    elapsed_ += wait;
    if (onSleep) onSleep();
  }
  void wake() override { woken = true; }

  // One hour after the window's end by default, so the whole window lies in the past.
  std::int64_t wallMs = kUntilMs + 3'600'000;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> onSleep;
  bool woken = false;

 private:
  // The sum of every wait so far.
  std::chrono::milliseconds elapsed_{0};
};

// Both ends set, so each case's first request is exactly kFirst; the plain run resets them.
SyncOptions Window() {
  SyncOptions options;
  options.baseUrl = kBase;
  options.norad = 43880;
  options.token = kToken;
  options.sinceMs = kSinceMs;
  options.untilMs = kUntilMs;
  return options;
}

struct Archived {
  std::vector<TimedFrame> frames;
  std::uint64_t receptions = 0;
  std::vector<std::string> stations;
  // Defaulted, comparing frames, reception count and station names.
  bool operator==(const Archived&) const = default;
};

Archived Contents(BackendArchive& archive) {
  // Opened read-only, after the sync's own store has gone out of scope.
  auto store = archive.open(OpenMode::ReadOnly);
  // Frames first; the summary then fills receptions and station names.
  Archived contents{ArchivedFrames(*store), 0, {}};
  const archive::ArchiveSummary summary = store->summary();
  contents.receptions = summary.receptions;
  for (const auto& station : summary.stations) contents.stations.push_back(station.name);
  return contents;
}

std::vector<TimedFrame> FramesOf(std::initializer_list<std::size_t> indices) {
  std::vector<TimedFrame> frames;
  for (const std::size_t i : indices) frames.push_back(Frames()[i]);
  return frames;
}

const std::string kCursor2 = "https://db.test/api/telemetry/?cursor=cD0y";
const std::string kCursor3 = "https://db.test/api/telemetry/?cursor=cD0z";
// Page-number URLs are kFirst with &page=N appended.
const std::string kPage2 = std::string(kFirst) + "&page=2";
const std::string kPage3 = std::string(kFirst) + "&page=3";

// ---- one table: what the server answers, what the archive then holds ----

struct SyncCase {
  const char* name;
  std::function<ScriptedGetter::Script()> script;
  std::vector<TimedFrame> frames;  // the archive's telemetry frames afterwards
  // Expected both as the archive's receptions and as the report's new receptions.
  std::uint64_t receptions = 0;
  // Pages read whole: a 404 that ends paging does not count, an empty page does.
  std::uint64_t pages = 0;
  std::string error;  // "" when the sync ends well
  // Every wait the clock was asked for, in order.
  std::vector<std::chrono::milliseconds> waits;
  // Bad entries counted across the run's pages.
  std::uint64_t bad = 0;
  // Pages that arrived cut short, each also named in badNamed.
  std::uint64_t badPages = 0;
};

using namespace std::chrono_literals;

const SyncCase kCases[] = {
    {"cursorPagesByLink",
     [] {
       // Each page names the next in a Link header; the second gives only a path, resolved on
       // db.test to kCursor3.
       return ScriptedGetter::Script{
           {kFirst, {Ok(Array({Entry(0), Entry(1)}), LinkTo(kCursor2))}},
           {kCursor2, {Ok(Array({Entry(2)}), LinkTo("/api/telemetry/?cursor=cD0z"))}},
           {kCursor3, {Ok(Array({Entry(3)}))}}};
     },
     FramesOf({0, 1, 2, 3}), 4, 3, "", {}, 0, 0},
    {"nextMember",
     [] {
       // The next page is the paged object's next member; an empty next, written null, ends the
       // run.
       return ScriptedGetter::Script{{kFirst, {Ok(Paged({Entry(0)}, kCursor2))}},
                                     {kCursor2, {Ok(Paged({Entry(1), Entry(2)}, ""))}}};
     },
     FramesOf({0, 1, 2}), 3, 2, "", {}, 0, 0},
    {"pageNumbersEndingIn404",
     [] {
       // With neither Link nor next member the sync asks &page=2, &page=3 and on; the 404 for page
       // 3 ends paging without an error and is not counted.
       return ScriptedGetter::Script{{kFirst, {Ok(Array({Entry(0), Entry(1)}))}},
                                     {kPage2, {Ok(Array({Entry(2)}))}},
                                     {kPage3, {Status(404)}}};
     },
     FramesOf({0, 1, 2}), 3, 2, "", {}, 0, 0},
    {"pageNumbersEndingInAnEmptyPage",
     [] {
       // An empty array with white space around it ends page-number paging and counts as a page.
       return ScriptedGetter::Script{{kFirst, {Ok(Array({Entry(4)}))}},
                                     {kPage2, {Ok(" [ ] ")}}};
     },
     FramesOf({4}), 1, 2, "", {}, 0, 0},
    {"emptyResult",
     [] {
       // One empty page: nothing stored, no error, and reachedMs still the window's end.
       return ScriptedGetter::Script{{kFirst, {Ok(Paged({}, ""))}}};
     },
     {}, 0, 1, "", {}, 0, 0},
    {"waitsAsRetryAfterSaysThenGoesOn",
     [] {
       // A Retry-After of 2 s gives a 2,000 ms wait; 7,200 s gives 600,000 ms, so a wait is held
       // to ten minutes.
       HttpAnswer tooMany = Status(429, "2");
       return ScriptedGetter::Script{{kFirst, {tooMany, Ok(Array({Entry(0)}), LinkTo(kCursor2))}},
                                     {kCursor2, {Status(429, "7200"), Ok(Array({Entry(1)}))}}};
     },
     FramesOf({0, 1}), 2, 2, "", {2000ms, 600000ms}, 0, 0},
    {"serverErrorThenSuccess",
     [] {
       // A 503 and then a time-out are retried after 2 s and 4 s, the back-off doubling.
       return ScriptedGetter::Script{
           {kFirst, {Status(503), TimedOut(), Ok(Paged({Entry(0)}, ""))}}};
     },
     FramesOf({0}), 1, 1, "", {2000ms, 4000ms}, 0, 0},
    {"serverErrorsGiveUpAfterTheAttempts",
     [] {
       // Five failures on the second page, with waits of 2, 4, 8 and 16 s between them and no
       // sixth request: the run gives up, keeping the first page, and reachedMs stays 0.
       return ScriptedGetter::Script{
           {kFirst, {Ok(Array({Entry(0)}), LinkTo(kCursor2))}},
           {kCursor2, {Status(500), Status(502), TimedOut(), Status(500), Status(504)}}};
     },
     FramesOf({0}), 1, 1, "did not answer", {2000ms, 4000ms, 8000ms, 16000ms}, 0, 0},
    {"refusedTokenKeepsThePagesBefore",
     [] {
       // A 401 is not retried and asks no wait; the first page stays stored.
       return ScriptedGetter::Script{{kFirst, {Ok(Array({Entry(0)}), LinkTo(kCursor2))}},
                                     {kCursor2, {Status(401)}}};
     },
     FramesOf({0}), 1, 1, "the SatNOGS DB refused the token", {}, 0, 0},
    {"forbiddenIsARefusedTokenToo",
     [] {
       // A 403 on the first page stores nothing, and no page counts.
       return ScriptedGetter::Script{{kFirst, {Status(403)}}};
     },
     {}, 0, 0, "the SatNOGS DB refused the token", {}, 0, 0},
    {"aCutPageIsNamedAndAskedAgain",
     [] {
       const std::string whole = Paged({Entry(0), Entry(1)}, "");
       // The first answer lacks its last 9 bytes; it counts in badPages and is named, and after a
       // 2 s wait the whole page is read, so pages is 1.
       return ScriptedGetter::Script{
           {kFirst, {Ok(whole.substr(0, whole.size() - 9)), Ok(whole)}}};
     },
     FramesOf({0, 1}), 2, 1, "", {2000ms}, 0, 1},
    {"aPageThatStaysCutStoresNothingOfIt",
     [] {
       // The same 300-byte cut five times: five bad pages, four waits, and not even entries handed
       // on before the cut are stored.
       const std::string cut = Array({Entry(0), Entry(1)}).substr(0, 300);
       return ScriptedGetter::Script{{kFirst, {Ok(cut), Ok(cut), Ok(cut), Ok(cut), Ok(cut)}}};
     },
     {}, 0, 0, "was not whole", {2000ms, 4000ms, 8000ms, 16000ms}, 0, 5},
    {"aNextPageOnAnotherHostIsNotAsked",
     [] {
       // A Link to another host is not asked, and the page that named it is not stored either: no
       // frames, no pages.
       return ScriptedGetter::Script{
           {kFirst,
            {Ok(Array({Entry(0)}), LinkTo("https://elsewhere.test/api/telemetry/?cursor=x"))}}};
     },
     {}, 0, 0, "another host", {}, 0, 0},
    {"aNextMemberOnAnotherPortIsNotAsked",
     [] {
       // The same host on port 8443 counts as another host.
       return ScriptedGetter::Script{
           {kFirst, {Ok(Paged({Entry(0)}, "https://db.test:8443/api/telemetry/?cursor=x"))}}};
     },
     {}, 0, 0, "another host", {}, 0, 0},
    {"aRedirectToAnotherPortIsNotFollowed",
     [] {
       // A 302 to another port ends the run with an error, so the token goes nowhere but db.test.
       return ScriptedGetter::Script{
           {kFirst, {Status(302, "https://db.test:8443/api/telemetry/?satellite=43880")}}};
     },
     {}, 0, 0, "not followed, the token stays", {}, 0, 0},
    {"aRedirectOnTheSameHostIsFollowed",
     [] {
       // A relative Location on the same host is followed, and its page stored as one page.
       return ScriptedGetter::Script{{kFirst, {Status(301, "/api/v2/telemetry/?cursor=a")}},
                                     {"https://db.test/api/v2/telemetry/?cursor=a",
                                      {Ok(Paged({Entry(5)}, ""))}}};
     },
     FramesOf({5}), 1, 1, "", {}, 0, 0},
    {"theSameFrameOnTwoPagesAndFromTwoObservers",
     [] {
       // Page 2 repeats A's reception of frame 0, a duplicate, while B's reception of the same
       // bytes 3 s later is a new reception of the same frame: 2 frames, 3 receptions.
       return ScriptedGetter::Script{
           {kFirst, {Ok(Array({Entry(0, "A-JO10"), Entry(1, "A-JO10")}), LinkTo(kCursor2))}},
           // Heard again by A (a duplicate), and by B 3 s later: one frame.
           {kCursor2, {Ok(Array({Entry(0, "A-JO10"), Entry(0, "B-KO20", 3000)}))}}};
     },
     FramesOf({0, 1}), 3, 2, "", {}, 0, 0},
    {"badEntriesAreCountedAndTheRestKept",
     [] {
       // A2Z0 is not hex and 82A0 is 2 bytes, too short; both count in bad, and frame 0 is stored.
       const std::string notHex = R"({"frame":"A2Z0","timestamp":"2023-05-01T12:00:00Z",)"
                                  R"("observer":"X-AB12"})";
       const std::string tooShort = R"({"frame":"82A0","timestamp":"2023-05-01T12:00:00Z"})";
       return ScriptedGetter::Script{
           {kFirst, {Ok(Paged({Entry(0), notHex, tooShort}, ""))}}};
     },
     FramesOf({0}), 1, 1, "", {}, 2, 0},
};

// Each case runs on both SQLite and Postgres.
class SyncTableTest : public testing::TestWithParam<std::tuple<Backend, SyncCase>> {};

TEST_P(SyncTableTest, storesWhatTheServerGaveAsTheServerPagedIt) {
  const auto& [backend, c] = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  // script() builds a fresh copy each call, so the getter using up its answers leaves later calls
  // untouched.
  ScriptedGetter getter(c.script());
  FakeClock clock;
  SatnogsSync sync(clock);
  std::vector<std::string> told;
  // Collects every wait message the sync tells.
  sync.onWait = [&](const std::string& message) { told.push_back(message); };
  SyncReport report;
  {
    auto store = archive.open();
    report = sync.run(*store, getter, Window());
  }
  if (c.error.empty()) {
    EXPECT_EQ(report.error, "");
  } else {
    // A failing case only has to contain its error text.
    EXPECT_NE(report.error.find(c.error), std::string::npos) << report.error;
  }
  const Archived contents = Contents(archive);
  EXPECT_EQ(contents.frames, c.frames);
  EXPECT_EQ(contents.receptions, c.receptions);
  EXPECT_EQ(report.newReceptions, c.receptions);
  EXPECT_EQ(report.pages, c.pages);
  EXPECT_EQ(report.bad, c.bad);
  EXPECT_EQ(report.badPages, c.badPages);
  // badNamed holds one reason per bad entry and per cut page.
  EXPECT_EQ(report.badNamed.size(), c.bad + c.badPages);
  EXPECT_EQ(clock.waits, c.waits);
  // Each wait was told with its length, each 429 as the DB's own.
  std::size_t rateWaits = 0;
  // A fresh script, since the getter has used up its own, gives the count of 429 answers.
  for (const auto& [url, answers] : c.script())
    for (const HttpAnswer& answer : answers) rateWaits += answer.status == 429 ? 1 : 0;
  // One message for each wait, in the same order.
  ASSERT_EQ(told.size(), clock.waits.size());
  std::size_t toldRateWaits = 0;
  for (std::size_t i = 0; i < told.size(); ++i) {
    toldRateWaits += told[i].find("(429 Too Many Requests)") != std::string::npos ? 1 : 0;
    // WaitText's form of each wait must appear in its message.
    EXPECT_NE(told[i].find(WaitText(clock.waits[i])), std::string::npos) << told[i];
  }
  EXPECT_EQ(toldRateWaits, rateWaits);
  // Every request went to --url's host, with the token.
  for (const auto& [url, authorization] : getter.asked) {
    // rfind at 0 is a prefix test: no request went to any other host.
    EXPECT_EQ(url.rfind("https://db.test/", 0), 0u) << url;
    // Every request, retries included, carries the token after "Token ".
    EXPECT_EQ(authorization, std::string("Token ") + kToken);
  }
  // The point: the window's end once stored whole, else its start.
  EXPECT_EQ(report.reachedMs, c.error.empty() ? kUntilMs : 0);
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, SyncTableTest,
                         testing::Combine(testing::Values(Backend::Sqlite, Backend::Postgres),
                                          testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           // Test names join the backend's name and the case's name with an
                           // underscore.
                           return BackendName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- runs one after another ----

class SyncRunsTest : public testing::TestWithParam<Backend> {};

// Three pages paged three ways: Link header, next member, then next null. Six receptions of five
// frames: B-KO20 hears frame 3, and C-LL30 hears frame 2 again 2 s later.
ScriptedGetter::Script ThreePages() {
  return {{kFirst, {Ok(Array({Entry(0), Entry(1)}), LinkTo(kCursor2))}},
          {kCursor2, {Ok(Paged({Entry(2), Entry(3, "B-KO20")}, kCursor3))}},
          {kCursor3, {Ok(Paged({Entry(4), Entry(2, "C-LL30", 2000)}, ""))}}};
}

TEST_P(SyncRunsTest, aSecondRunAddsNothing) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  FakeClock clock;
  ScriptedGetter first(ThreePages());
  // The first run stores five frames.
  EXPECT_EQ(SatnogsSync(clock).run(*archive.open(), first, Window()).error, "");
  const Archived once = Contents(archive);
  ASSERT_EQ(once.frames.size(), 5u);

  ScriptedGetter second(ThreePages());
  const SyncReport again = SatnogsSync(clock).run(*archive.open(), second, Window());
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.newFrames, 0u);
  EXPECT_EQ(again.newReceptions, 0u);
  // All six entries of the three pages come back as duplicates.
  EXPECT_EQ(again.duplicates, 6u);
  // The archive is unchanged by the second run.
  EXPECT_EQ(Contents(archive), once);
}

// Without --since or --until a run goes on from the point the last one
// reached, asking again for the hours whose frames may still be uploaded,
// up to now.
TEST_P(SyncRunsTest, aPlainRunStartsWhereTheLastEndedUpToNow) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  FakeClock clock;
  ScriptedGetter first(ThreePages());
  EXPECT_EQ(SatnogsSync(clock).run(*archive.open(), first, Window()).error, "");

  // Three hours and half a second past the point the first run reached.
  clock.wallMs = kUntilMs + 3 * 3'600'000 + 500;  // 03:00:00.5 the next day
  // The plain run asks from 22:00, two hours before the reached point, up to now with the half
  // second dropped.
  const std::string next =
      "https://db.test/api/telemetry/?satellite=43880&start=2023-05-01T22%3A00%3A00Z"
      "&end=2023-05-02T03%3A00%3A00Z";
  ScriptedGetter second({{next, {Ok(Paged({Entry(6, "D-JN00")}, ""))}}});
  SyncOptions plain = Window();
  plain.sinceMs.reset();
  plain.untilMs.reset();
  const SyncReport report = SatnogsSync(clock).run(*archive.open(), second, plain);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.newFrames, 1u);
  // The point reached is now to the whole second.
  EXPECT_EQ(report.reachedMs, kUntilMs + 3 * 3'600'000);
  // One request: the new window's single page.
  ASSERT_EQ(second.asked.size(), 1u);
  EXPECT_EQ(Contents(archive).frames.size(), 6u);
}

// A run ended after k pages (a getter that throws stands in for kill -9 in
// the next request) and a second run leave the archive as one run that was
// not broken off; the second asks from the page the first did not store.
TEST_P(SyncRunsTest, aRunBrokenOffThenASecondEqualsOneUninterruptedRun) {
  // A reference archive filled by one run that is not broken off.
  BackendArchive whole(GetParam());
  QUORVEX_REQUIRE_BACKEND(whole, GetParam());
  FakeClock clock;
  ScriptedGetter uninterrupted(ThreePages());
  EXPECT_EQ(SatnogsSync(clock).run(*whole.open(), uninterrupted, Window()).error, "");
  const Archived expected = Contents(whole);

  // pages is how many pages the broken run stores before it ends: 0, 1 or 2.
  for (std::size_t pages = 0; pages < 3; ++pages) {
    SCOPED_TRACE("killed after page " + std::to_string(pages));
    BackendArchive broken(GetParam());
    ASSERT_TRUE(broken.ready());
    {
      ScriptedGetter dying(ThreePages());
      // Throws on request pages + 1, so the first `pages` requests were answered and the run ends
      // inside the next.
      dying.beforeAnswer = [&](std::size_t request) {
        if (request == pages + 1) throw std::runtime_error("killed");
      };
      auto store = broken.open();
      // The exception passes out of run(), so the sync does not catch it.
      EXPECT_THROW(SatnogsSync(clock).run(*store, dying, Window()), std::runtime_error);
    }
    // A fresh script with every page, so the second run may start anywhere.
    ScriptedGetter resumed(ThreePages());
    const SyncReport report = SatnogsSync(clock).run(*broken.open(), resumed, Window());
    EXPECT_EQ(report.error, "");
    // No duplicates: the second run asks no page the first stored.
    EXPECT_EQ(report.duplicates, 0u) << "nothing asked twice";
    ASSERT_FALSE(resumed.asked.empty());
    const std::string pageUrls[] = {kFirst, kCursor2, kCursor3};
    // It starts from the first page not stored.
    EXPECT_EQ(resumed.asked.front().first, pageUrls[pages]);
    // Frames, receptions and stations equal the reference.
    EXPECT_EQ(Contents(broken), expected);
  }
}

// A refused token stores nothing past the last good page, and the next run
// (with a good token) goes on from there.
TEST_P(SyncRunsTest, aRefusedTokenThenAGoodOneGoesOnFromTheLastGoodPage) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  FakeClock clock;
  ScriptedGetter::Script refusing = ThreePages();
  // The second page answers 401.
  refusing[kCursor2] = {Status(401)};
  ScriptedGetter first(refusing);
  const SyncReport refused = SatnogsSync(clock).run(*archive.open(), first, Window());
  EXPECT_EQ(refused.error, "the SatNOGS DB refused the token");
  // resumeUrl names the refused page, where the next run starts.
  EXPECT_EQ(refused.resumeUrl, kCursor2);
  EXPECT_EQ(Contents(archive).frames, FramesOf({0, 1}));

  ScriptedGetter second(ThreePages());
  EXPECT_EQ(SatnogsSync(clock).run(*archive.open(), second, Window()).error, "");
  // The second run starts at kCursor2, not kFirst.
  EXPECT_EQ(second.asked.front().first, kCursor2);
  EXPECT_EQ(Contents(archive).frames.size(), 5u);
}

// A stop ends a wait at once, and the run with what it committed.
TEST_P(SyncRunsTest, aStopDuringAWaitEndsTheRunWithWhatItCommitted) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  FakeClock clock;
  SatnogsSync sync(clock);
  // stop() is called inside the 429's 30 s wait.
  clock.onSleep = [&] { sync.stop(); };
  ScriptedGetter getter({{kFirst, {Ok(Array({Entry(0)}), LinkTo(kCursor2))}},
                         {kCursor2, {Status(429, "30")}}});
  const SyncReport report = sync.run(*archive.open(), getter, Window());
  // A stop is not an error; the report says it stopped.
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.error, "");
  // Stopping woke the clock's wait and cancelled the getter.
  EXPECT_TRUE(clock.woken);
  EXPECT_TRUE(getter.cancelled);
  // No request after the one answered 429.
  EXPECT_EQ(getter.asked.size(), 2u);
  EXPECT_EQ(report.resumeUrl, kCursor2);
  EXPECT_EQ(Contents(archive).frames, FramesOf({0}));
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, SyncRunsTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

// ---- the command ----

struct CliResult {
  int status = -1;
  std::string out, err;
};

// Runs quorvex-cli from the build folder in `folder` with the given arguments and environment,
// returning its exit status and both output streams.
CliResult Cli(const testsupport::TempFolder& folder, const std::vector<std::string>& arguments,
              const testsupport::EnvironmentChanges& environment = {}) {
  std::vector<std::string> command{std::string(QUORVEX_BIN_DIR) + "/quorvex-cli"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  testsupport::RunOptions options;
  options.folder = folder.path().string();
  options.environment = environment;
  options.environment.emplace_back("QUORVEX_SATNOGS_TOKEN", std::nullopt);
  const testsupport::RunResult run = testsupport::Run(command, options);
  return {run.status, run.out, run.err};
}

std::string WriteText(const testsupport::TempFolder& folder, const std::string& name,
                      const std::string& text) {
  // Written in binary, so line ends stay as given.
  const std::string path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

testsupport::HttpTestAnswer Served(int status, std::string body) {
  testsupport::HttpTestAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

class SyncCommandTest : public testing::TestWithParam<Backend> {};

// archive sync asks the server at --url with the token of --token-file,
// says what it added and the point reached, adds nothing the second time,
// and on a refused token says so, with status 1 and never the token.
TEST_P(SyncCommandTest, syncsSaysWhatItAddedAndNeverShowsTheToken) {
  BackendArchive archive(GetParam());
  QUORVEX_REQUIRE_BACKEND(archive, GetParam());
  testsupport::HttpTestServer server;
  // The server gives this one-page answer to each request on the path.
  server.on("/api/telemetry/", {Served(200, Paged({Entry(0), Entry(1, "B-KO20")}, ""))});
  const testsupport::TempFolder& folder = archive.folder();
  // The token file holds the token, a CR LF and a second line; the header checked below shows only
  // the first line, without its CR, is sent.
  const std::string tokenFile = WriteText(folder, "token", std::string(kToken) + "\r\nsecond line\n");
  // --since is a plain date and --until a time with Z; both give the window kSinceMs to kUntilMs,
  // as the query values below show.
  const std::vector<std::string> arguments = {
      "archive", "sync", "--satnogs", "43880", "--url", server.url(""), "--token-file", tokenFile,
      "--since", "2023-05-01", "--until", "2023-05-02 00:00:00Z", archive.name()};

  const CliResult first = Cli(folder, arguments);
  EXPECT_EQ(first.status, 0) << first.err;
  // The page's next is null, so one page; its two entries are new frames from two stations.
  EXPECT_EQ(first.out,
            "pages: 1\nnew frames: 2\nnew receptions: 2\nduplicates: 0\nbad entries: 0\n"
            "reached: 2023-05-02 00:00:00.000 UTC\n");
  std::vector<std::string> withJson = arguments;
  // --json after archive sync gives the same report as one JSON line.
  withJson.insert(withJson.begin() + 2, "--json");
  const CliResult again = Cli(folder, withJson);
  // The second run adds nothing; both entries are duplicates.
  EXPECT_EQ(again.out,
            "{\"pages\":1,\"newFrames\":0,\"newReceptions\":0,\"duplicates\":2,\"bad\":0,"
            "\"reached\":\"2023-05-02 00:00:00.000 UTC\"}\n");
  const std::vector<testsupport::HttpTestRequest> asked = server.requests();
  // One request for each run.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("Authorization"), std::string("Token ") + kToken);
  EXPECT_EQ(asked[0].queryValue("satellite"), "43880");
  // The value as sent, still percent-encoded.
  EXPECT_EQ(asked[0].queryValue("start"), "2023-05-01T00%3A00%3A00Z");
  EXPECT_EQ(asked[0].queryValue("end"), "2023-05-02T00%3A00%3A00Z");
  EXPECT_EQ(Contents(archive).frames, FramesOf({0, 1}));

  // From here on every request is refused with a 401.
  server.on("/api/telemetry/", {Served(401, R"({"detail":"Invalid token."})")});
  const CliResult refused = Cli(folder, arguments);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the SatNOGS DB refused the token"), std::string::npos)
      << refused.err;
  // The token appears in no output of any run.
  for (const std::string& text : {first.out, first.err, again.err, refused.out, refused.err})
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, SyncCommandTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

// A token with a space or control byte, from the file or the environment,
// is refused before the archive is made or anything is asked.
TEST(SyncCommandRulesTest, aTokenWithASpaceOrControlByteIsRefusedBeforeAnythingIsAsked) {
  testsupport::HttpTestServer server;
  testsupport::TempFolder folder;
  const std::string archive = (folder / "out.db").string();
  const std::string spaced = WriteText(folder, "spaced", "c0ffee T0ken\n");
  // The escape byte is a control byte.
  const std::string control = WriteText(folder, "control", "c0ffee\x1bT0ken\n");
  const std::vector<std::string> sync = {"archive", "sync", "--satnogs", "43880",
                                         "--url", server.url("")};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = sync;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const CliResult runs[] = {
      Cli(folder, with({"--token-file", spaced, archive})),
      Cli(folder, with({"--token-file", control, archive})),
      Cli(folder, with({archive}), {{"QUORVEX_SATNOGS_TOKEN", "c0ffee\tT0ken"}}),
  };
  for (const CliResult& run : runs) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("space or control byte"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("T0ken"), std::string::npos) << run.err;
  }
  // Not one request reached the server.
  EXPECT_TRUE(server.requests().empty());
  // The archive file was not created.
  EXPECT_FALSE(std::filesystem::exists(archive));
}

// A stop request while the server holds a request unanswered ends the run
// at once (well before the getter's own time-outs of a minute and more),
// with status 1, keeping the pages stored before.
TEST(SyncCommandRulesTest, aStopRequestBreaksAnUnansweredRequestOff) {
  testsupport::HttpTestServer server;
  testsupport::TempFolder folder;
  const std::string archive = (folder / "out.db").string();
  // The first page's next member is a path on the same server.
  server.on("/api/telemetry/", {Served(200, Paged({Entry(0)}, "/api/telemetry/?cursor=2"))});
  testsupport::HttpTestAnswer silent;
  // A silent answer holds the request open without answering.
  silent.silent = true;
  server.on("/api/telemetry/?cursor=2", {silent});
  testsupport::ChildProcess sync;
  sync.changeEnvironment({{"QUORVEX_SATNOGS_TOKEN", std::string(kToken)}});
  ASSERT_TRUE(sync.start({std::string(QUORVEX_BIN_DIR) + "/quorvex-cli", "archive", "sync",
                          "--satnogs", "43880", "--url", server.url(""), "--since", "2023-05-01",
                          "--until", "2023-05-02", archive},
                         folder / "out.txt", folder / "err.txt", folder.path().string()));
  // Waits until the second request, the held one, has arrived.
  ASSERT_TRUE(server.waitForRequests(2));
  // SIGTERM is the stop request.
  sync.signal(SIGTERM);
  // Exit status 1 within 30 s.
  EXPECT_EQ(sync.wait(std::chrono::seconds(30)), 1);
  const std::string err = testsupport::ReadFile(folder / "err.txt");
  EXPECT_NE(err.find("stopped; the archive holds the pages stored before"), std::string::npos)
      << err;
  // The error output names the cursor=2 page where the next run would start.
  EXPECT_NE(err.find("cursor=2"), std::string::npos) << "where the next run goes on: " << err;
  // The command made a SQLite archive at the path, holding the first page's frame.
  auto store = archive::OpenSqliteArchive(archive, OpenMode::ReadOnly);
  EXPECT_EQ(ArchivedFrames(*store), FramesOf({0}));
}

// ---- the rules a sync's requests keep ----

TEST(SyncRulesTest, aBaseUrlWithAPasswordOrAnotherSchemeIsRefused) {
  const struct {
    const char* url;
    bool good;
  } cases[] = {
      {"https://db.satnogs.org", true},        {"http://localhost:8080/", true},
      {"https://u:p@db.satnogs.org", false},   {"ftp://db.satnogs.org", false},
      {"https://db.satnogs.org/?x=1", false},  {"db.satnogs.org", false},
      {"https://db.satnogs.org/a b", false},   {"https://:80", false},
      {"https://db.satnogs.org:99999", false},
  };
  // BaseUrlProblem gives "" for a usable base URL, else a reason; user and password, a scheme
  // other than http or https, a query, no scheme, a space, no host and a port above 65,535 are
  // refused.
  for (const auto& c : cases)
    EXPECT_EQ(archive::BaseUrlProblem(c.url).empty(), c.good) << c.url;
}

TEST(SyncRulesTest, theSameOriginIsSchemeHostAndPort) {
  const auto origin = [](const char* url) { return archive::OriginOf(url); };
  // Host case does not matter, 443 is https's default, and path and query are not part of the
  // origin.
  EXPECT_EQ(origin("https://DB.test/x"), origin("https://db.test:443/y?z"));
  EXPECT_NE(origin("https://db.test/"), origin("http://db.test/"));
  EXPECT_NE(origin("https://db.test/"), origin("https://db.test:8443/"));
  // A host that only starts with db.test is another host.
  EXPECT_NE(origin("https://db.test/"), origin("https://db.test.evil/"));
  // A URL with user info has no origin at all.
  EXPECT_EQ(origin("https://user@db.test/"), std::nullopt);
  // A scheme-relative reference to another host is not resolved.
  EXPECT_EQ(archive::ResolvedUrl("https://db.test/a?b", "//evil.test/x"), std::nullopt);
  // A query-only reference keeps scheme, host and path, replaces the query and drops the fragment.
  EXPECT_EQ(archive::ResolvedUrl("https://db.test/a/b?c#d", "?cursor=1"),
            "https://db.test/a/b?cursor=1");
}

TEST(SyncRulesTest, aTokenWithASpaceOrControlByteIsRefusedAndNeverSent) {
  for (const std::string& token :
       std::vector<std::string>{"a b", "a\tb", std::string("a\0b", 3), "a\x7f", "a\r\n"}) {
    FakeClock clock;
    ScriptedGetter getter({});
    SyncOptions options = Window();
    options.token = token;
    testsupport::TempFolder folder;
    // A fresh SQLite archive for each token.
    auto store = archive::OpenSqliteArchive(folder / "a.db", OpenMode::ReadWriteCreate);
    // Each is refused with an error before any request is made.
    EXPECT_NE(SatnogsSync(clock).run(*store, getter, options).error, "");
    EXPECT_TRUE(getter.asked.empty());
  }
}

TEST(SyncRulesTest, retryAfterInSecondsOrAsAnHttpDate) {
  const std::int64_t now = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT
  // A count of seconds gives milliseconds.
  EXPECT_EQ(archive::RetryAfterMs("2", now), 2000);
  // Spaces around the count are allowed.
  EXPECT_EQ(archive::RetryAfterMs(" 120 ", now), 120000);
  // An HTTP-date 30 s after now gives 30,000 ms.
  EXPECT_EQ(archive::RetryAfterMs("Sun, 06 Nov 1994 08:50:07 GMT", now), 30000);
  EXPECT_EQ(archive::RetryAfterMs("Sun, 06 Nov 1994 08:49:00 GMT", now), 0) << "in the past";
  // Text that is neither form gives nullopt, as does a negative count.
  EXPECT_EQ(archive::RetryAfterMs("soon", now), std::nullopt);
  EXPECT_EQ(archive::RetryAfterMs("-5", now), std::nullopt);
}

}  // namespace
}  // namespace quorvex::archivetest
