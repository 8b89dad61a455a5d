/*
 * Checks how `ParseTncAddress` splits "host:port" text, and how a `TncSession` turns transport
 * reports into news lines and a status detail. The reports are connecting, connected, ended and
 * stopped, and each scenario drives them by a clock the test sets. Each scenario gets a fresh
 * session with its clock starting at zero. Before every report the scenario moves the clock, and
 * afterwards it checks only the news that report produced. The remaining tests cover the retry
 * wait and its wording, the escaping of odd address bytes, and the dropping of a KISS frame cut
 * off by an end or a stop.
 */
#include "live/tnc_session.h"

#include <gtest/gtest.h>

#include "tests/live/live_test_support.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;
using namespace std::chrono_literals;

// Valid addresses need a non-empty host, a colon and a port of digits only from 1 to 65535. An
// IPv6 host must be in brackets, which the parsed host loses, so bare "::1:8001" is rejected, and
// so is a host containing a blank.
TEST(ParseTncAddressTest, readsHostAndPort) {
  const struct {
    const char* text;
    const char* host;  // nullptr: not an address
    int port;
  } cases[] = {
      {"localhost:8001", "localhost", 8001},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"[::1]:65535", "::1", 65535},
      {"tnc.example.org:8100", "tnc.example.org", 8100},
      {"localhost", nullptr, 0},
      {"localhost:", nullptr, 0},
      {":8001", nullptr, 0},
      {"localhost:0", nullptr, 0},
      {"localhost:65536", nullptr, 0},
      {"localhost:80a", nullptr, 0},
      {"::1:8001", nullptr, 0},
      {"two words:8001", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto address = ParseTncAddress(c.text);
    // ASSERT stops the test at the first wrong presence, before `address` could be dereferenced.
    ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
  // `text()` puts the brackets back around an IPv6 host, so both forms come back as they were
  // given.
  EXPECT_EQ(ParseTncAddress("[::1]:8001")->text(), "[::1]:8001");
  EXPECT_EQ(ParseTncAddress("localhost:8001")->text(), "localhost:8001");
}

// What a transport reports, in order, at a time of the session's clock.
enum class Report { Connecting, Connected, Ended, Stopped };

// One report given to the session at one moment, with the news and status detail expected right
// after it.
struct Step {
  // Offset from the steady clock's epoch; it becomes the fake "now" of the step.
  std::chrono::milliseconds at;
  Report report;
  const char* why = "";          // for Ended
  const char* told = "";         // the line of news it brings; "" for none
  const char* detail = nullptr;  // the status line's detail afterwards; unchecked if null
  bool taken = true;             // Ended: whether the session took it as an end
};

constexpr char kRefused[] = "Connection refused";
constexpr char kClosed[] = "closed by the TNC";
// Every session in these scenarios is built with `TncAddress{"h", 1}` and the default 3 s
// interval, hence "h:1" and "3 s" in each line.
constexpr char kCannot[] = "cannot connect to h:1: Connection refused; retrying in 3 s";
constexpr char kCannotDetail[] = "cannot connect, retrying in 3 s: Connection refused";
constexpr char kLost[] = "lost the connection to h:1: closed by the TNC; retrying in 3 s";
constexpr char kLostDetail[] = "connection lost, retrying in 3 s: closed by the TNC";
// The status detail while connecting ends in an ellipsis character, not three dots.
constexpr char kConnecting[] = "connecting\u2026";

// In the repeated-failure scenario, the failure at 0 s is told. Those at 2 s and 4.999 s are held
// back, and at 5 s the line is told with "2 more times". The one at 7 s is held, 10 s is told with
// "1 more time", and 16 s, with nothing held back, is told plain.
const struct {
  const char* name;
  std::vector<Step> steps;
} kScenarios[] = {
    {"theFirstConnectionIsToldAndALossSaysHowAndWhen",
     {{0ms, Report::Connecting, "", "", kConnecting},
      {0ms, Report::Connected, "", "receiving from h:1", ""},
      {9s, Report::Ended, kClosed, kLost, kLostDetail},
      {12s, Report::Connecting, "", "", kConnecting}}},
    // Held back for 5 s, then told with how often it happened meanwhile; the
    // status line shows every failure.
    {"aRepeatedFailureIsToldAtMostOnceEveryFiveSeconds",
     {{0ms, Report::Connecting},
      {0ms, Report::Ended, kRefused, kCannot, kCannotDetail},
      {2s, Report::Connecting, "", "", kConnecting},
      {2s, Report::Ended, kRefused, "", kCannotDetail},
      {4999ms, Report::Connecting},
      {4999ms, Report::Ended, kRefused, "", kCannotDetail},
      {5s, Report::Connecting},
      {5s, Report::Ended, kRefused,
       "cannot connect to h:1: Connection refused; retrying in 3 s (2 more times since the last "
       "such message)",
       kCannotDetail},
      {7s, Report::Connecting},
      {7s, Report::Ended, kRefused, "", kCannotDetail},
      {10s, Report::Connecting},
      {10s, Report::Ended, kRefused,
       "cannot connect to h:1: Connection refused; retrying in 3 s (1 more time since the last "
       "such message)",
       kCannotDetail},
      {16s, Report::Connecting},
      {16s, Report::Ended, kRefused, kCannot, kCannotDetail}}},
    {"differentFailuresAreHeldBackApart",
     {{0ms, Report::Connecting},
      {0ms, Report::Ended, kRefused, kCannot},
      {1s, Report::Connecting},
      {1s, Report::Ended, "Network is unreachable",
       "cannot connect to h:1: Network is unreachable; retrying in 3 s",
       "cannot connect, retrying in 3 s: Network is unreachable"},
      {2s, Report::Connecting},
      {2s, Report::Ended, kRefused, "", kCannotDetail},
      {3s, Report::Connecting},
      {3s, Report::Connected, "", "receiving from h:1", ""},
      {4s, Report::Ended, kClosed, kLost, kLostDetail}}},
    // A terminal's last line always gives the state of the connection.
    {"receivingIsToldAgainOnlyAfterAFailureWasTold",
     {{0ms, Report::Connecting},
      {0ms, Report::Connected, "", "receiving from h:1"},
      {1s, Report::Ended, kClosed, kLost, kLostDetail},
      {2s, Report::Connecting},
      {2s, Report::Connected, "", "receiving from h:1"},
      {3s, Report::Ended, kClosed, "", kLostDetail},
      {4s, Report::Connecting},
      {4s, Report::Connected, "", ""},
      {7s, Report::Ended, kClosed,
       "lost the connection to h:1: closed by the TNC; retrying in 3 s (1 more time since the "
       "last such message)",
       kLostDetail},
      {8s, Report::Connecting},
      {8s, Report::Connected, "", "receiving from h:1"}}},
    // A socket reports an error and its disconnection for one loss.
    {"aSecondReportOfTheSameEndIsIgnored",
     {{0ms, Report::Connecting},
      {0ms, Report::Connected, "", "receiving from h:1"},
      {1s, Report::Ended, kClosed, kLost, kLostDetail},
      {1s, Report::Ended, "Remote host closed", "", kLostDetail, false},
      {9s, Report::Ended, kClosed, "", kLostDetail, false}}},
    {"afterAStopNothingIsSaid",
     {{0ms, Report::Connecting},
      {0ms, Report::Connected, "", "receiving from h:1"},
      {1s, Report::Stopped},
      {1s, Report::Ended, kClosed, "", "", false},
      {9s, Report::Connecting, "", "", ""},
      {9s, Report::Connected, "", "", ""}}},
    {"aStopWhileWaitingLeavesNothingToShow",
     {{0ms, Report::Connecting},
      {0ms, Report::Ended, kRefused, kCannot, kCannotDetail},
      {1s, Report::Stopped},
      {9s, Report::Connecting, "", "", ""}}},
};

// Each step clears the collected news, moves the clock, gives one report, then compares the news
// and, where given, the status detail.
TEST(TncSessionTest, saysWhatBefellTheConnection) {
  for (const auto& scenario : kScenarios) {
    testsupport::SharedSink sink;
    KissStreamDecoder decoder(sink);
    TncSession session(TncAddress{"h", 1}, decoder);
    // A default time point is the epoch. The clock lambda captures `now` by reference, so
    // assigning it in each step moves the session's time.
    std::chrono::steady_clock::time_point now;
    session.setClock([&] { return now; });
    std::vector<std::string> told;
    session.setNews([&](const std::string& line) { told.push_back(line); });
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      const std::string where = std::string(scenario.name) + ", step " + std::to_string(i + 1);
      now = std::chrono::steady_clock::time_point(step.at);
      // Cleared so each expectation concerns only the news of this one step.
      told.clear();
      switch (step.report) {
        case Report::Connecting:
          session.connecting();
          break;
        case Report::Connected:
          session.connected();
          break;
        case Report::Ended:
          // `ended` returns whether the session took the report as an end; a second report of one
          // loss, or one after a stop, gives false.
          EXPECT_EQ(session.ended(step.why), step.taken) << where;
          break;
        case Report::Stopped:
          session.stopped();
          break;
      }
      // An empty `told` means no news is expected: an empty vector, not a vector holding one empty
      // string.
      const std::vector<std::string> expected =
          *step.told ? std::vector<std::string>{step.told} : std::vector<std::string>{};
      EXPECT_EQ(told, expected) << where;
      // A null detail leaves the status line unchecked for that step.
      if (step.detail != nullptr) {
        EXPECT_EQ(session.statusDetail(), step.detail) << where;
      }
    }
  }
}

// The interval passed to the constructor sets both `retryWait()` and the seconds in the news.
// These are written in their shortest decimal form, e.g. 0.29 s waits 290 ms and reads "0.29 s",
// and 3600 s reads "3600 s".
TEST(TncSessionTest, retryWaitAndItsWordsFollowTheInterval) {
  const struct {
    TncSession::Seconds interval;
    std::chrono::milliseconds wait;
    const char* line;
  } cases[] = {
      {TncSession::kDefaultRetryInterval, 3000ms, "cannot connect to h:1: x; retrying in 3 s"},
      {100ms, 100ms, "cannot connect to h:1: x; retrying in 0.1 s"},
      {TncSession::Seconds(0.2), 200ms, "cannot connect to h:1: x; retrying in 0.2 s"},
      {TncSession::Seconds(0.29), 290ms, "cannot connect to h:1: x; retrying in 0.29 s"},
      {TncSession::Seconds(1.5), 1500ms, "cannot connect to h:1: x; retrying in 1.5 s"},
      {TncSession::Seconds(3600), 3600000ms, "cannot connect to h:1: x; retrying in 3600 s"},
  };
  for (const auto& c : cases) {
    testsupport::SharedSink sink;
    KissStreamDecoder decoder(sink);
    TncSession session(TncAddress{"h", 1}, decoder, c.interval);
    std::string told;
    session.setNews([&](const std::string& line) { told = line; });
    // Ending without `connected()` in between gives the "cannot connect" wording rather than "lost
    // the connection".
    session.connecting();
    session.ended("x");
    EXPECT_EQ(session.retryWait(), c.wait) << c.line;
    EXPECT_EQ(told, c.line);
  }
}

TEST(TncSessionTest, newsShowsOddBytesOfTheAddressEscaped) {
  testsupport::SharedSink sink;
  KissStreamDecoder decoder(sink);
  // The host holds a byte 0xff, which is not valid text.
  TncSession session(TncAddress{"tnc\xff", 8001}, decoder);
  std::string told;
  session.setNews([&](const std::string& line) { told = line; });
  session.connecting();
  session.connected();
  // News shows the byte as a backslash escape, while `address().text()` keeps the raw byte.
  EXPECT_EQ(told, "receiving from tnc\\xff:8001");
  EXPECT_EQ(session.address().text(), "tnc\xff:8001");
}

// The end of a connection drops the frame it cut off: the tail that the next
// connection may bring does not complete it. So does a stop.
TEST(TncSessionTest, aConnectionsEndDropsTheFrameItCutOff) {
  // A stream of two complete KISS frames, counted 1 and 2.
  const Bytes stream = Kiss({CountedFrame(1), CountedFrame(2)});
  // The next connection starts with the last 10 bytes of frame 2, then brings a whole frame 3.
  Bytes next(stream.end() - 10, stream.end());
  const Bytes third = Kiss({CountedFrame(3)});
  next.insert(next.end(), third.begin(), third.end());
  // The same check runs once with an end and once with a stop.
  for (const bool stop : {false, true}) {
    testsupport::SharedSink sink;
    KissStreamDecoder decoder(sink);
    TncSession session(TncAddress{"h", 1}, decoder);
    session.connecting();
    session.connected();
    // Everything but the last 10 bytes: frame 1 is complete and frame 2 is cut off.
    session.received({stream.data(), stream.size() - 10});
    if (stop)
      session.stopped();
    else
      EXPECT_TRUE(session.ended(TncSession::kClosedByTnc));
    // Fed straight to the decoder, as the next connection's bytes would be.
    decoder.feed(next);
    // Only counters 1 and 3 arrive: the tail did not complete frame 2 and did not spoil frame 3.
    EXPECT_EQ(testsupport::Counters(sink.records()), (std::vector<double>{1, 3})) << stop;
  }
}

}  // namespace
}  // namespace quorvex
