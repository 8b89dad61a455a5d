// The web view's answers from a real SQLite archive: the range parameters
// and their refusals, the newest record with its limits, plots against a
// brute-force reduction of the same records (from the records and from the
// summaries), receptions per station and day, passes, and downloads equal
// to quorvex-cli's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/limits.h"
#include "archive/store/archive_store.h"
#include "archive_records/archive_records.h"
#include "base/utc_time_text.h"
#include "decoder/frame_interpreter.h"
#include "serve/api/archive_api.h"
#include "tests/serve/api/api_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace quorvex::servetest {
namespace {

using nlohmann::json;
using serve::ArchiveApi;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// The command-line binary whose `csv` and `json` outputs the downloads and answers below must
// match byte for byte; its folder comes from the macro QUORVEX_BIN_DIR.
const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

// Three passes of a day: 40 frames 7 s apart at 00:00, 60 frames 5 s apart
// at 01:30 and 25 frames 11 s apart at 23:58 (running over into March 2).
std::vector<TestFrame> ThreePasses() {
  // First pass: 40 frames, the last 39 × 7 s = 273 s after the first, so it ends at 00:04:33.
  std::vector<TestFrame> frames = Evenly(kMarch1Ms, 7000, 40);
  // Second pass starts 90 minutes in; 59 × 5 s = 295 s later it ends at 01:34:55, so all 60 frames
  // lie inside the 01:30–01:36 window used further down.
  for (const TestFrame& frame : Evenly(kMarch1Ms + 90 * kMinuteMs, 5000, 60))
    frames.push_back(frame);
  // Third pass: frames 0 to 10 fall before midnight (10 × 11 s = 110 s, so 23:59:50), and frame 11
  // lands at 00:00:01. That gives 11 frames on March 1 and 14 on March 2, which the station counts
  // below depend on.
  for (const TestFrame& frame : Evenly(kMarch1Ms + 23 * kHourMs + 58 * kMinuteMs, 11000, 25))
    frames.push_back(frame);
  // The frames stay in time order, so the tests can index them: frames_[39] and frames_[40] border
  // the first gap, frames_[99] and frames_[100] the second, and back() is the newest.
  return frames;
}

// Each test gets its own temp folder with the three-pass archive written in SetUp; open() then
// builds an ArchiveApi over that same file, as many times as the test needs.
class ArchiveAnswers : public testing::Test {
 protected:
  void SetUp() override {
    // The store is a local, so it goes out of scope before any ArchiveApi opens the file.
    auto store = archive::OpenSqliteArchive(path_, archive::OpenMode::ReadWriteCreate);
    AddFrames(*store, frames_);
  }
  // With summaries=false the API answers from the records alone (the tests check source
  // "records"). With true it waits up to 30 s for the summaries, so comparisons between the two
  // paths never race the summary build.
  std::unique_ptr<ArchiveApi> open(bool summaries = true, const LimitTable& limits = {}) {
    auto api = ArchiveApi::Open(path_, limits, ArchiveApi::Options{summaries});
    if (summaries) {
      // EXPECT rather than ASSERT, so the API is still returned after a timeout; the test fails
      // but its later checks still run.
      EXPECT_TRUE(api->waitForSummaries(std::chrono::seconds(30)));
    }
    return api;
  }
  // The body is parsed even when the status is not 200, so an error answer still yields its JSON.
  // The failed expectation prints the body to show why.
  json get(ArchiveApi& api, std::string_view name, std::string_view query) {
    const serve::Answer answer = api.get(name, QueryOf(query));
    EXPECT_EQ(answer.status, 200) << name << "?" << query << ": " << answer.body;
    return json::parse(answer.body);
  }

  testsupport::TempFolder folder_;
  // path_ uses folder_ in its initializer, so folder_ must stay declared before it.
  std::string path_ = (folder_ / "archive.sqlite").string();
  std::vector<TestFrame> frames_ = ThreePasses();
};

TEST_F(ArchiveAnswers, refusesWhatNoRangeOrPlotCanBe) {
  const auto api = open(false);
  struct Case {
    const char* name;
    const char* query;
    int status;
  };
  // One query per row with the status it must get. Examples: p=41 is past the 41 parameters
  // (0–40), nine p values are too many, and each toMs/fromMs edge is shown as an accepted value
  // beside a refused value one past it. The same fromMs/toMs pair that plot accepts is refused by
  // stations.
  const Case cases[] = {
      {"plot", "p=3&width=100", 200},
      {"plot", "p=3&p=15&p=32&width=4096&from=2024-03-01&to=2024-03-01 12:00", 200},
      {"plot", "p=3&fromMs=0&toMs=7258118399999&width=1", 200},
      {"plot", "p=3&range=pass", 200},
      {"plot", "p=3&range=mission", 200},
      {"plot", "p=3&width=0", 400},
      {"plot", "p=3&width=1000000000", 400},
      {"plot", "p=3&width=12px", 400},
      {"plot", "p=41", 400},
      {"plot", "p=-1", 400},
      {"plot", "p=3&p=3", 400},
      {"plot", "p=0&p=1&p=2&p=3&p=4&p=5&p=6&p=7&p=8", 400},
      {"plot", "width=100", 400},
      {"plot", "p=3&from=2024-03-02&to=2024-03-01", 400},
      {"plot", "p=3&fromMs=20&toMs=10", 400},
      {"plot", "p=3&from=yesterday", 400},
      {"plot", "p=3&to=2024-02-30", 400},
      {"plot", "p=3&fromMs=-1", 400},
      {"plot", "p=3&toMs=7258118400000", 400},
      {"plot", "p=3&fromMs=99999999999999999999", 400},
      {"plot", "p=3&from=2200-01-01", 400},
      {"plot", "p=3&from=2024-03-01&fromMs=0", 400},
      {"plot", "p=3&range=year", 400},
      {"plot", "p=3&range=day&to=2024-03-01", 400},
      {"stations", "", 200},
      {"stations", "fromMs=0&toMs=7258118399999", 400},
      {"passes", "limit=1000", 200},
      {"passes", "limit=0", 400},
      {"passes", "limit=1001", 400},
      {"passes", "from=2024-03-01 12:00&to=2024-03-01 11:00", 400},
      {"../../etc/passwd", "", 404},
      {"records.csv", "", 404},
  };
  for (const Case& c : cases) {
    const serve::Answer answer = api->get(c.name, QueryOf(c.query));
    EXPECT_EQ(answer.status, c.status) << c.name << "?" << c.query << ": " << answer.body;
    // Every answer body must be JSON, refusals included, because json::parse throws on anything
    // else; a refusal must also carry an "error" string.
    const json body = json::parse(answer.body);
    if (c.status != 200) {
      EXPECT_TRUE(body.at("error").is_string()) << c.query;
    }
  }
  // A bad range is refused before any stream exists: the download's status is 400 and its body is
  // null.
  for (const char* query : {"from=noon", "toMs=x", "range=week&fromMs=0"}) {
    const serve::StreamAnswer answer = api->download("records.csv", QueryOf(query));
    EXPECT_EQ(answer.head.status, 400) << query;
    EXPECT_EQ(answer.body, nullptr) << query;
  }
  // An unknown download name gives 404, just as records.csv does through get() in the table.
  EXPECT_EQ(api->download("records.xml", {}).head.status, 404);
}

TEST_F(ArchiveAnswers, nowShowsTheNewestRecordWithItsLimitsAndStationsAsText) {
  // The newest frame heard by a station whose name is markup.
  const std::string markup = "<img src=x onerror=alert(1)>";
  // Three seconds after the last frame of the third pass, so this frame becomes the newest record.
  const std::int64_t newestMs = frames_.back().ms + 3000;
  {
    auto store = archive::OpenSqliteArchive(path_, archive::OpenMode::ReadWriteCreate);
    AddFrames(*store, {{newestMs, {"S1", markup}}}, 500);
  }
  const loggen::TelemetryFields fields = FieldsOf(500);
  const double boost1 = fields.voltages[0] / 10.0;
  LimitTable limits;
  // A yellowHigh one below the value puts parameter 3 over it, giving yellow. A redLow one above
  // the temperature puts parameter 15 under it, giving red. Parameter 32 has no limits and stays
  // "ok".
  limits.at(3).yellowHigh = boost1 - 1;               // yellow
  limits.at(15).redLow = fields.temperatures[0] + 1;  // red
  const auto api = open(true, limits);

  const json now = get(*api, "now", "");
  EXPECT_EQ(now["frames"], frames_.size() + 1);
  EXPECT_EQ(now["firstMs"], frames_.front().ms);
  EXPECT_EQ(now["lastMs"], newestMs);
  const json& record = now["record"];
  EXPECT_EQ(record["timeMs"], newestMs);
  EXPECT_EQ(record["time"], FormatReceptionTime(newestMs));
  // The markup name comes back unchanged as a JSON string.
  EXPECT_EQ(record["stations"], json::array({"S1", markup}));
  EXPECT_EQ(record["tag"], "QVX1");
  ASSERT_EQ(record["values"].size(), 41u);
  EXPECT_EQ(record["values"][0]["value"], 500);
  EXPECT_EQ(record["values"][0]["text"], "500");
  EXPECT_EQ(record["values"][3]["value"], boost1);
  EXPECT_EQ(record["values"][3]["state"], "yellow");
  EXPECT_EQ(record["values"][15]["state"], "red");
  EXPECT_EQ(record["values"][32]["state"], "ok");
  EXPECT_EQ(api->get("now", {}).contentType, "application/json");
  // nowJson() must hold the same record as the "now" answer, so the two ways of asking stay in
  // step.
  EXPECT_EQ(json::parse(api->nowJson())["record"], record);

  const json parameters = get(*api, "parameters", "");
  EXPECT_EQ(parameters["parameters"].size(), 41u);
  EXPECT_EQ(parameters["parameters"][6]["caption"], "Battery Volt");
  EXPECT_EQ(parameters["parameters"][6]["unit"], "V");
  EXPECT_EQ(parameters["parameters"][3]["limits"]["yellowHigh"], boost1 - 1);
  EXPECT_TRUE(parameters["parameters"][3]["limits"]["redLow"].is_null());
  EXPECT_EQ(parameters["panel"].size(), 14u);
  // Row 13 of the panel must be exactly [-1, 12, 13].
  EXPECT_EQ(parameters["panel"][13], json::array({-1, 12, 13}));
  EXPECT_EQ(parameters["panelBreakAfterRow"], 4);
}

TEST(ArchiveAnswersEmpty, nowOfAnArchiveWithoutRecordsHasNone) {
  const testsupport::TempFolder folder;
  const std::string path = (folder / "archive.sqlite").string();
  // Committing a freshly created store leaves an archive with no records. Then "now" has zero
  // frames and a null record, and a plot still answers 200 with an empty series.
  archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate)->commit();
  const auto api = ArchiveApi::Open(path, {});
  const json now = json::parse(api->nowJson());
  EXPECT_EQ(now["frames"], 0);
  EXPECT_TRUE(now["record"].is_null());
  const serve::Answer plot = api->get("plot", QueryOf("p=3&range=day"));
  EXPECT_EQ(plot.status, 200);
  EXPECT_TRUE(json::parse(plot.body)["series"][0]["t"].empty());
}

// The values of parameter `p` of each test frame, as the decoder gives them.
std::vector<std::pair<std::int64_t, float>> Records(const std::vector<TestFrame>& frames, int p) {
  // The reference values: each frame's stored bytes (looked up by position i, so frames must be in
  // the order they were added) run through the decoder. Each value is cast to float so it compares
  // exactly with the plot's float values.
  std::vector<std::pair<std::int64_t, float>> records;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<std::uint8_t> bytes = StoredBytes(i);
    TelemetryRecord record;
    ArchivedTelemetry telemetry;
    telemetry.decode({bytes, frames[i].ms, {}}, record);
    records.emplace_back(frames[i].ms,
                         static_cast<float>(record.values[static_cast<std::size_t>(p)]));
  }
  return records;
}

// Checks a series against the records: in each column the points are
// records of that column, among them its first, last, smallest and largest;
// never more than four; nulls only between points more than a gap apart.
void ExpectReductionOf(const json& plot, const json& series,
                       const std::vector<std::pair<std::int64_t, float>>& records) {
  // A record's column is (time - firstColumnMs) / columnMs. For example, with an origin of 1000
  // and columns of 500 ms, a record at 2600 falls in column 3.
  const std::int64_t origin = plot["firstColumnMs"], columnMs = plot["columnMs"];
  const std::int64_t from = plot["fromMs"], end = plot["toMs"];
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, float>>> byColumn, shown;
  // Only records inside [fromMs, toMs] are put into columns. Points drawn outside the range, the
  // nearest records at the edges, are checked only for being real records.
  for (const auto& record : records)
    if (record.first >= from && record.first <= end)
      byColumn[(record.first - origin) / columnMs].push_back(record);
  const json& t = series["t"];
  const json& v = series["v"];
  ASSERT_EQ(t.size(), v.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    // A null is a break: it may be neither the first nor the last entry, and the points on either
    // side of it must be more than kGapMs apart.
    if (v[k].is_null()) {
      ASSERT_TRUE(k > 0 && k + 1 < t.size());
      EXPECT_GT(t[k + 1].get<std::int64_t>() - t[k - 1].get<std::int64_t>(), serve::kGapMs);
      continue;
    }
    const std::pair<std::int64_t, float> point{t[k], v[k].get<float>()};
    // Each drawn point must match one record exactly, in both time and float value.
    EXPECT_NE(std::find(records.begin(), records.end(), point), records.end()) << point.first;
    if (point.first >= from && point.first <= end)
      shown[(point.first - origin) / columnMs].push_back(point);
    // Two neighbouring points more than a gap apart with no null between them must sit in the same
    // column; a gap that crosses a column boundary has to show its break.
    if (k > 0 && !v[k - 1].is_null() &&
        t[k].get<std::int64_t>() - t[k - 1].get<std::int64_t>() > serve::kGapMs) {
      EXPECT_EQ((t[k - 1].get<std::int64_t>() - origin) / columnMs,
                (t[k].get<std::int64_t>() - origin) / columnMs)
          << "a gap between columns is broken";
    }
  }
  // Every column that holds records shows at least one point, and no other column shows any.
  EXPECT_EQ(shown.size(), byColumn.size());
  for (const auto& [column, inside] : byColumn) {
    const auto& points = shown[column];
    ASSERT_FALSE(points.empty()) << column;
    EXPECT_LE(points.size(), 4u);
    const auto byValue = [](const auto& a, const auto& b) { return a.second < b.second; };
    // The points are in time order, so the front and back must be the column's first and last
    // records. Smallest and largest are compared by value only, since equal values may come from
    // different records.
    EXPECT_EQ(points.front(), inside.front());
    EXPECT_EQ(points.back(), inside.back());
    EXPECT_EQ(std::min_element(points.begin(), points.end(), byValue)->second,
              std::min_element(inside.begin(), inside.end(), byValue)->second);
    EXPECT_EQ(std::max_element(points.begin(), points.end(), byValue)->second,
              std::max_element(inside.begin(), inside.end(), byValue)->second);
  }
}

TEST_F(ArchiveAnswers, plotKeepsEachColumnsFirstLastSmallestAndLargestRecord) {
  const auto withSummaries = open(true);
  const auto fromRecords = open(false);
  // Narrow columns read the records; wide ones (whole buckets) the
  // summaries where they are built: both give the very same answer.
  int summarizedPlots = 0;
  for (const char* range :
       {"from=2024-03-01 01:25&to=2024-03-01 01:40&width=37",
        "from=2024-03-01 00:00:30&to=2024-03-01 00:03&width=5", "range=mission&width=20",
        "range=day&width=7", "fromMs=1709251000000&toMs=1709400000000&width=30",
        "from=2024-03-01 00:03:10&to=2024-03-02 00:01:30.5&width=3"}) {
    // Four parameters at once, so each range checks the reduction of several series from the same
    // answer.
    const std::string query = std::string("p=3&p=15&p=32&p=7&") + range;
    json summarized = get(*withSummaries, "plot", query);
    json read = get(*fromRecords, "plot", query);
    EXPECT_EQ(read["source"], "records");
    // A bool added to an int counts the plots served from summaries.
    summarizedPlots += summarized["source"] == "summaries";
    // Source is the only field allowed to differ between the two paths, so it is removed before
    // the whole answers are compared.
    summarized.erase("source");
    read.erase("source");
    EXPECT_EQ(summarized, read) << range;
    for (const json& series : read["series"])
      ExpectReductionOf(read, series, Records(frames_, series["index"]));
  }
  // Exactly four of the six ranges must be served from summaries; the rest come from the records.
  EXPECT_EQ(summarizedPlots, 4);
}

TEST_F(ArchiveAnswers, plotRunsToTheNearestRecordOutsideItsEdgesAndBreaksAtGaps) {
  const auto api = open(false);
  // From the middle of the first pass to the middle of the second.
  const std::int64_t from = frames_[20].ms + 1, to = frames_[70].ms - 1;
  const json plot =
      get(*api, "plot",
          "p=3&width=1000&fromMs=" + std::to_string(from) + "&toMs=" + std::to_string(to));
  const json& t = plot["series"][0]["t"];
  const json& v = plot["series"][0]["v"];
  // The series is extended to the nearest record beyond each edge, even though those records lie
  // outside the range.
  EXPECT_EQ(t.front(), frames_[20].ms) << "the record before the range";
  EXPECT_EQ(t.back(), frames_[70].ms) << "the record after it";
  // One break, between the passes' neighbouring records.
  EXPECT_EQ(std::count(v.begin(), v.end(), nullptr), 1);
  const auto gap = std::find(v.begin(), v.end(), nullptr) - v.begin();
  EXPECT_EQ(t[gap - 1], frames_[39].ms);
  EXPECT_EQ(t[gap + 1], frames_[40].ms);
  EXPECT_GT(t[gap].get<std::int64_t>(), frames_[39].ms);
  EXPECT_LT(t[gap].get<std::int64_t>(), frames_[40].ms);
  // Between passes: the records just outside within a gap are drawn, with
  // the break between them; those further out are not.
  const auto between = [&](std::int64_t margin) {
    return get(*api, "plot",
               "p=3&width=10&fromMs=" + std::to_string(frames_[99].ms + margin) +
                   "&toMs=" + std::to_string(frames_[100].ms - margin))["series"][0];
  };
  // With a 1 ms margin, both neighbours are within a gap of the range, so the series is record,
  // null, record: three entries.
  const json near = between(1);
  EXPECT_EQ(near["t"].size(), 3u);
  EXPECT_EQ(near["t"].front(), frames_[99].ms);
  EXPECT_EQ(near["t"].back(), frames_[100].ms);
  EXPECT_TRUE(near["v"][1].is_null());
  // With kGapMs + 1 ms, both neighbours lie more than a gap outside the range, so nothing is
  // drawn.
  EXPECT_TRUE(between(serve::kGapMs + 1)["t"].empty());
}

TEST_F(ArchiveAnswers, namedRangesEndAtTheNewestRecord) {
  const auto api = open(true);
  const json pass = get(*api, "plot", "p=0&range=pass&width=4096");
  // "pass" starts at the first frame of the newest pass (frames_[100]) and ends at the newest
  // record.
  EXPECT_EQ(pass["fromMs"], frames_[100].ms);
  EXPECT_EQ(pass["toMs"], frames_.back().ms);
  const json day = get(*api, "plot", "p=0&range=day&width=4096");
  // "day" spans exactly 24 hours; "mission" starts at the first record.
  EXPECT_EQ(day["toMs"].get<std::int64_t>() - day["fromMs"].get<std::int64_t>(), 24 * kHourMs);
  const json mission = get(*api, "plot", "p=0&range=mission&width=10");
  EXPECT_EQ(mission["fromMs"], frames_.front().ms);
}

TEST_F(ArchiveAnswers, stationsCountReceptionsPerStationAndDay) {
  {
    auto store = archive::OpenSqliteArchive(path_, archive::OpenMode::ReadWriteCreate);
    // Two more frames on March 2, one of them heard by two stations.
    const std::int64_t late = frames_.back().ms + kMinuteMs;
    // Two frames after the last, a minute apart, both on March 2 and both with value 300; the
    // first is heard by B and S1.
    AddFrames(*store, {{late, {"B", "S1"}}, {late + kMinuteMs, {"B"}}}, 300);
  }
  const auto api = open(true);
  const json stations = get(*api, "stations", "");
  // Each receptions array follows this station order: B first, then S1.
  EXPECT_EQ(stations["stations"], json::array({"B", "S1"}));
  ASSERT_EQ(stations["days"].size(), 2u);
  EXPECT_EQ(stations["days"][0]["day"], "2024-03-01");
  EXPECT_EQ(stations["days"][0]["dayMs"], kMarch1Ms);
  // 40 + 60 frames, and the last pass's before midnight: 23:58 + 10 * 11 s.
  EXPECT_EQ(stations["days"][0]["receptions"], json::array({0, 111}));
  EXPECT_EQ(stations["days"][1]["day"], "2024-03-02");
  // B heard 2 frames. S1 heard 15: the third pass's 14 frames after midnight plus the first late
  // frame.
  EXPECT_EQ(stations["days"][1]["receptions"], json::array({2, 15}));
  // A from with no to keeps only the days from March 2 on.
  const json march2 = get(*api, "stations", "from=2024-03-02");
  EXPECT_EQ(march2["days"].size(), 1u);
}

TEST(ArchiveStations, fromTheSummariesAreTheCountsOfTheRecords) {
  const testsupport::TempFolder folder;
  const std::string path = (folder / "archive.sqlite").string();
  // Frames every 17 minutes over three days, each heard by a few of five
  // stations, one of them named as markup.
  const std::vector<std::string> names{"A", "B", "C", "<img src=x>", "Z"};
  std::vector<TestFrame> frames;
  // 260 frames 17 minutes apart. A station k is kept when (i·7 + k·3) mod 5 is below 2 + k mod 2.
  // For frame 0 that keeps A (0 < 2) and C (1 < 2), but not B (3 < 3 fails).
  for (std::size_t i = 0; i < 260; ++i) {
    TestFrame frame{kMarch1Ms + static_cast<std::int64_t>(i) * 17 * kMinuteMs, {}};
    for (std::size_t k = 0; k < names.size(); ++k)
      if ((i * 7 + k * 3) % 5 < 2 + k % 2) frame.stations.push_back(names[k]);
    frames.push_back(frame);
  }
  // The temporary store ends with this statement, before either API opens the file.
  AddFrames(*archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate), frames);
  const auto summarized = ArchiveApi::Open(path, {});
  ASSERT_TRUE(summarized->waitForSummaries(std::chrono::seconds(30)));
  const auto fromRecords = ArchiveApi::Open(path, {}, ArchiveApi::Options{false});
  int fromSummaries = 0;
  for (const char* range :
       {"", "range=mission", "range=day", "from=2024-03-01 05:20&to=2024-03-03 07:41:30",
        "from=2024-03-02&to=2024-03-02 23:59:59", "from=2024-03-01 10:01&to=2024-03-01 10:59",
        "fromMs=1709254800000&toMs=1709262000000", "fromMs=1709254800001&toMs=1709261999999",
        "from=2024-03-03 01:00"}) {
    const serve::Answer summary = summarized->get("stations", QueryOf(range));
    const serve::Answer read = fromRecords->get("stations", QueryOf(range));
    ASSERT_EQ(summary.status, 200) << range << ": " << summary.body;
    json fromSummary = json::parse(summary.body), fromRead = json::parse(read.body);
    EXPECT_EQ(fromRead["source"], "records");
    fromSummaries += fromSummary["source"] == "summaries";
    fromSummary.erase("source");
    fromRead.erase("source");
    EXPECT_EQ(fromSummary, fromRead) << range;
  }
  // Eight of the nine ranges must be served from summaries, and every range must match the records
  // exactly.
  EXPECT_EQ(fromSummaries, 8);
}

TEST_F(ArchiveAnswers, passesAreGroupedByGapsNewestFirst) {
  const auto api = open(true);
  const json all = get(*api, "passes", "");
  // Newest first: the third pass (25 frames, heard only by S1), then the second (60), then the
  // first (40).
  ASSERT_EQ(all["passes"].size(), 3u);
  EXPECT_EQ(all["more"], false);
  const json& newest = all["passes"][0];
  EXPECT_EQ(newest["firstMs"], frames_[100].ms);
  EXPECT_EQ(newest["lastMs"], frames_.back().ms);
  EXPECT_EQ(newest["frames"], 25);
  EXPECT_EQ(newest["first"], FormatReceptionTime(frames_[100].ms));
  EXPECT_EQ(newest["stations"], json::array({"S1"}));
  EXPECT_EQ(all["passes"][2]["frames"], 40);
  // limit=2 drops the oldest pass and sets "more" to true.
  const json two = get(*api, "passes", "limit=2");
  ASSERT_EQ(two["passes"].size(), 2u);
  EXPECT_EQ(two["more"], true);
  EXPECT_EQ(two["passes"][1]["frames"], 60);
}

TEST(ArchivePasses, theNewestOfALongMissionAreWhole) {
  const testsupport::TempFolder folder;
  const std::string path = (folder / "archive.sqlite").string();
  constexpr std::int64_t kDayMs = 24 * kHourMs;
  const std::int64_t newest = kMarch1Ms + 500 * kDayMs;
  // Passes 400 and 100 days before the newest record, one running over the
  // month before it, and the newest.
  std::vector<TestFrame> frames = Evenly(newest - 400 * kDayMs, 10'000, 3);
  for (const TestFrame& frame : Evenly(newest - 100 * kDayMs, 10'000, 2)) frames.push_back(frame);
  for (const TestFrame& frame : Evenly(newest - 30 * kDayMs - 2 * kMinuteMs, kMinuteMs, 5))
    frames.push_back(frame);
  frames.push_back({newest});
  AddFrames(*archive::OpenSqliteArchive(path, archive::OpenMode::ReadWriteCreate), frames);
  const auto api = ArchiveApi::Open(path, {});
  const auto passes = [&](int limit) {
    const serve::Answer answer = api->get("passes", QueryOf("limit=" + std::to_string(limit)));
    EXPECT_EQ(answer.status, 200) << answer.body;
    const json body = json::parse(answer.body);
    std::vector<int> counts;
    for (const json& pass : body["passes"]) counts.push_back(pass["frames"]);
    return std::pair{counts, body["more"].get<bool>()};
  };
  EXPECT_EQ(passes(1), std::pair(std::vector<int>{1}, true));
  EXPECT_EQ(passes(2), std::pair(std::vector<int>{1, 5}, true));
  // The five-frame pass that runs over 30 days back counts as a whole pass of 5; with limit 4
  // every pass is listed and "more" is false.
  EXPECT_EQ(passes(4), std::pair(std::vector<int>{1, 5, 2, 3}, false));
}

// The body of a download, as the server would send it.
std::string Downloaded(ArchiveApi& api, std::string_view name, std::string_view query) {
  // When the status is not 200 the body is null and an empty string comes back, after the failed
  // expectation.
  serve::StreamAnswer answer = api.download(name, QueryOf(query));
  EXPECT_EQ(answer.head.status, 200) << answer.head.body;
  std::string body;
  if (answer.body)
    answer.body->writeTo([&](std::string_view piece) { return body.append(piece), true; });
  return body;
}

TEST_F(ArchiveAnswers, downloadsAreTheBytesOfTheCommandLine) {
  const auto api = open(false);
  struct Range {
    const char* query;
    std::vector<std::string> options;
  };
  // Each query's from/to maps to the command line's --from/--to. The last range has a from alone,
  // with a fraction of a second.
  const Range ranges[] = {
      {"", {}},
      {"from=2024-03-01 01:31&to=2024-03-01 01:33:10",
       {"--from", "2024-03-01 01:31", "--to", "2024-03-01 01:33:10"}},
      {"from=2024-03-01 23:55:00.5", {"--from", "2024-03-01 23:55:00.5"}},
  };
  for (const Range& range : ranges) {
    for (const auto& [command, name] :
         {std::pair{"csv", "records.csv"}, {"json", "records.jsonl"}}) {
      std::vector<std::string> arguments{kCli, command, "--archive", path_};
      arguments.insert(arguments.end(), range.options.begin(), range.options.end());
      const testsupport::RunResult cli = testsupport::Run(arguments);
      ASSERT_EQ(cli.status, 0) << cli.err;
      // Guards against an empty download passing just by equalling empty output.
      ASSERT_FALSE(cli.out.empty());
      EXPECT_EQ(Downloaded(*api, name, range.query), cli.out) << command << " " << range.query;
    }
  }
  const testsupport::RunResult withTime =
      testsupport::Run({kCli, "csv", "--with-time", "--archive", path_});
  // withTime=1 must give the bytes of csv --with-time.
  EXPECT_EQ(Downloaded(*api, "records.csv", "withTime=1"), withTime.out);
}

// The answers hold the values `json --archive` writes for the same range:
// the newest record's values, time and stations are its last line's, and a
// plot whose columns hold at most four records each shows every record
// of the range with its value.
TEST_F(ArchiveAnswers, answersHoldTheValuesOfTheCommandLinesJsonLines) {
  const auto api = open(true);
  const testsupport::RunResult all = testsupport::Run({kCli, "json", "--archive", path_});
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<json> lines;
  // Only lines that end in a newline are read; each one is parsed as a JSON object.
  for (std::size_t at = 0, end; (end = all.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(json::parse(all.out.substr(at, end - at)));
  // One JSON line per frame, so the last line is the newest record.
  ASSERT_EQ(lines.size(), frames_.size());

  const json now = get(*api, "now", "")["record"];
  EXPECT_EQ(now["time"], lines.back()["rxTime"]);
  EXPECT_EQ(now["stations"], lines.back()["stations"]);
  for (int i = 0; i < kParameterCount; ++i)
    EXPECT_EQ(now["values"][i]["value"].get<double>(), lines.back()["values"][i].get<double>())
        << i;

  const char* from = "2024-03-01 01:30";
  const char* to = "2024-03-01 01:36";
  const testsupport::RunResult ranged =
      testsupport::Run({kCli, "json", "--archive", path_, "--from", from, "--to", to});
  ASSERT_EQ(ranged.status, 0) << ranged.err;
  // Four parameters checked over a six-minute window that holds the whole second pass, which is 60
  // records.
  const int parameters[] = {3, 15, 22, 32};
  std::map<int, std::vector<std::pair<std::int64_t, float>>> expected;
  for (std::size_t at = 0, end; (end = ranged.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const json line = json::parse(ranged.out.substr(at, end - at));
    const std::optional<std::int64_t> ms = ParseUtcTime(line["rxTime"].get<std::string>());
    ASSERT_TRUE(ms);
    for (const int p : parameters)
      expected[p].emplace_back(*ms, static_cast<float>(line["values"][p].get<double>()));
  }
  ASSERT_EQ(expected[3].size(), 60u);
  const json plot = get(*api, "plot",
                        std::string("p=3&p=15&p=22&p=32&width=4096&from=") + from + "&to=" + to);
  // At width 4096 each column holds at most four records, so every record of the range is drawn.
  // Points outside the range and nulls are left out before comparing.
  for (const json& series : plot["series"]) {
    std::vector<std::pair<std::int64_t, float>> shown;
    for (std::size_t k = 0; k < series["t"].size(); ++k) {
      const std::int64_t t = series["t"][k];
      if (!series["v"][k].is_null() && t >= *ParseUtcTime(from) && t <= *ParseUtcTime(to))
        shown.emplace_back(t, series["v"][k].get<float>());
    }
    EXPECT_EQ(shown, expected[series["index"].get<int>()]) << series["caption"];
  }
}

TEST_F(ArchiveAnswers, aDownloadEndsWhenItsClientIsGone) {
  {
    auto store = archive::OpenSqliteArchive(path_, archive::OpenMode::ReadWriteCreate);
    // 2000 frames a second apart, added 30 hours in, so a whole download needs several pieces.
    AddFrames(*store, Evenly(kMarch1Ms + 30 * kHourMs, 1000, 2000), 1000);
  }
  const auto api = open(false);
  int whole = 0, cut = 0;
  api->download("records.jsonl", {}).body->writeTo([&](std::string_view) { return ++whole, true; });
  api->download("records.jsonl", {}).body->writeTo([&](std::string_view) { return ++cut, false; });
  // A callback that returns true sees more than four pieces; one that returns false ends the
  // stream after its first piece.
  EXPECT_GT(whole, 4);
  EXPECT_EQ(cut, 1);
}

}  // namespace
}  // namespace quorvex::servetest
