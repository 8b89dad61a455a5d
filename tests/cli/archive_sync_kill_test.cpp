// quorvex-cli archive sync killed with SIGKILL in the middle of a sync of
// twenty pages, then run again to its end: the archive then holds what one
// uninterrupted sync into a fresh archive holds, each frame once. The pages
// come from a local server that holds one page unanswered until the program
// is killed, so the kill lands while that page is in flight.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

using testsupport::HttpTestAnswer;
using testsupport::HttpTestRequest;
using testsupport::HttpTestServer;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";
constexpr int kPages = 20;
constexpr char kToken[] = "c0ffee-T0ken";

std::string Hex(const loggen::Bytes& bytes, std::size_t from) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// "2023-05-01 12:00:10.000" as the DB writes it, "2023-05-01T12:00:10Z",
// `laterSeconds` later.
std::string IsoTime(const std::string& generated, int laterSeconds = 0) {
  std::tm parts{};
  std::sscanf(generated.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon,
              &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&parts) + laterSeconds;
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct Entry {
  std::string frameHex, time, observer;
  int observation = 0;
};

std::string EntryJson(const Entry& entry) {
  return R"({"sat_id":"XYZ","norad_cat_id":43880,"transmitter":"T","app_source":"network",)"
         R"("decoded":"","frame":")" +
         entry.frameHex + R"(","observer":")" + entry.observer + R"(","timestamp":")" +
         entry.time + R"(","version":"1.2","observation_id":)" +
         std::to_string(entry.observation) + R"(,"station_id":12})";
}

// Twenty pages of three entries from a generated pass: two frames of their
// own, then either the first again from a second station three seconds
// later (a new reception) or the page before's last entry again (a
// duplicate): 40 frames, 50 receptions.
std::vector<std::vector<Entry>> Pages() {
  loggen::PassOptions options;
  options.records = 2 * kPages;
  options.start = "2023-05-01 12:00:00.000";
  options.secondsBetweenFrames = 10;
  const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
  std::vector<Entry> own;
  for (std::size_t i = 0; i < pass.records.size(); ++i)
    own.push_back({Hex(loggen::TelemetryFrame(pass.records[i]), 1), IsoTime(pass.rxTimes[i]),
                   "KB9JHU-EM69uf", 7000 + static_cast<int>(i)});
  std::vector<std::vector<Entry>> pages;
  for (int page = 0; page < kPages; ++page) {
    std::vector<Entry> entries{own[2 * page], own[2 * page + 1]};
    if (page % 2 == 0) {
      Entry again = own[2 * page];
      again.observer = "DL0ABC-JO62kl";
      again.time = IsoTime(pass.rxTimes[2 * page], 3);
      again.observation = 9000 + page;
      entries.push_back(again);
    } else {
      entries.push_back(own[2 * page - 1]);
    }
    pages.push_back(entries);
  }
  return pages;
}

// Serves the pages linked by cursors, the first for the window's own query;
// the page `held` (from 1) is taken and never answered while `held` is set.
class PagesServer {
 public:
  PagesServer() : pages_(Pages()) {
    server_.otherwise([this](const HttpTestRequest& request) {
      HttpTestAnswer answer;
      if (request.path != "/api/telemetry/" || request.queryValue("satellite") != "43880") {
        answer.status = 404;
        return answer;
      }
      const std::optional<std::string> cursor = request.queryValue("cursor");
      const int page = cursor ? std::stoi(*cursor) : 1;
      if (page < 1 || page > kPages) {
        answer.status = 404;
        return answer;
      }
      if (page == held.load()) {
        answer.silent = true;
        return answer;
      }
      answer.body = "[";
      for (const Entry& entry : pages_[page - 1])
        answer.body += (answer.body.size() > 1 ? "," : "") + EntryJson(entry);
      answer.body += "]";
      if (page < kPages)
        answer.headers.push_back(
            {"Link", "<" + server_.url("/api/telemetry/?satellite=43880&cursor=" +
                                       std::to_string(page + 1)) +
                         ">; rel=\"next\""});
      return answer;
    });
  }

  HttpTestServer& server() { return server_; }
  std::atomic<int> held = 0;

 private:
  std::vector<std::vector<Entry>> pages_;
  HttpTestServer server_;
};

class ArchiveSyncKillTest : public testing::TestWithParam<int> {
 protected:
  std::vector<std::string> Sync(const std::string& archive) {
    return {kCli,           "archive",
            "sync",         "--satnogs",
            "43880",        "--url",
            pages_.server().url(""),
            "--since",      "2023-05-01T00:00:00Z",
            "--until",      "2023-05-02T00:00:00Z",
            archive};
  }

  testsupport::RunResult Run(const std::vector<std::string>& arguments) {
    testsupport::RunOptions options;
    options.environment = {{"QUORVEX_SATNOGS_TOKEN", kToken}};
    return testsupport::Run(arguments, options);
  }

  testsupport::RunResult Info(const std::string& archive) {
    return Run({kCli, "archive", "info", archive});
  }
  testsupport::RunResult Json(const std::string& archive) {
    return Run({kCli, "json", "--archive", archive});
  }

  testsupport::TempFolder folder_;
  PagesServer pages_;
};

TEST_P(ArchiveSyncKillTest, aSyncKilledMidPageEndsAsOneUninterruptedSync) {
  const int held = GetParam();
  const std::string resumed = (folder_ / "resumed.db").string();
  const std::string fresh = (folder_ / "fresh.db").string();

  // The first run is killed while the server holds page `held`: the
  // pages before it are answered and stored, and it asks no further.
  pages_.held = held;
  testsupport::ChildProcess child;
  child.changeEnvironment({{"QUORVEX_SATNOGS_TOKEN", kToken}});
  ASSERT_TRUE(child.start(Sync(resumed), (folder_ / "out").string(),
                          (folder_ / "err").string()));
  ASSERT_TRUE(pages_.server().waitForRequests(static_cast<std::size_t>(held)));
  const std::vector<HttpTestRequest> asked = pages_.server().requests();
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(held));
  if (held > 1) {
    EXPECT_EQ(asked.back().queryValue("cursor"), std::to_string(held));
  }
  for (const HttpTestRequest& request : asked)
    EXPECT_EQ(request.header("Authorization"), std::string("Token ") + kToken);
  child.signal(SIGKILL);
  const std::optional<int> status = child.waitStatus();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);

  // The pages stored are those before the page in flight, whole.
  if (held > 1) {
    const testsupport::RunResult killed = Info(resumed);
    ASSERT_EQ(killed.status, 0) << killed.err;
    const int frames = 2 * (held - 1);
    EXPECT_NE(killed.out.find("frames: " + std::to_string(frames) + " (" +
                              std::to_string(frames) + " telemetry)\n"),
              std::string::npos)
        << killed.out;
  }

  // The second run goes on at the page in flight and ends.
  pages_.held = 0;
  const std::size_t before = pages_.server().requests().size();
  const testsupport::RunResult second = Run(Sync(resumed));
  ASSERT_EQ(second.status, 0) << second.err;
  const std::vector<HttpTestRequest> again = pages_.server().requests();
  ASSERT_GT(again.size(), before);
  if (held > 1) {
    EXPECT_EQ(again[before].queryValue("cursor"), std::to_string(held));
  }
  EXPECT_EQ(again.size() - before, static_cast<std::size_t>(kPages - held + 1));
  EXPECT_NE(second.out.find("pages: " + std::to_string(kPages - held + 1) + "\n"),
            std::string::npos)
      << second.out;

  const testsupport::RunResult whole = Run(Sync(fresh));
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find("pages: 20\nnew frames: 40\nnew receptions: 50\n"), std::string::npos)
      << whole.out;

  const testsupport::RunResult resumedInfo = Info(resumed), freshInfo = Info(fresh);
  ASSERT_EQ(freshInfo.status, 0) << freshInfo.err;
  EXPECT_NE(freshInfo.out.find("frames: 40 (40 telemetry)\nreceptions: 50\n"), std::string::npos)
      << freshInfo.out;
  EXPECT_EQ(resumedInfo.out, freshInfo.out);
  const testsupport::RunResult resumedJson = Json(resumed), freshJson = Json(fresh);
  ASSERT_EQ(freshJson.status, 0) << freshJson.err;
  EXPECT_FALSE(freshJson.out.empty());
  EXPECT_EQ(resumedJson.out, freshJson.out);

  // Both archives reached the window's end: a run again adds nothing to
  // either.
  for (const std::string& archive : {resumed, fresh}) {
    const testsupport::RunResult third = Run(Sync(archive));
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.out.find("new frames: 0\nnew receptions: 0\n"), std::string::npos)
        << archive << ": " << third.out;
  }
}

// The first page in flight (nothing stored yet), one in the middle, the last.
INSTANTIATE_TEST_SUITE_P(PageInFlight, ArchiveSyncKillTest, testing::Values(1, 11, 20));

}  // namespace
}  // namespace quorvex
