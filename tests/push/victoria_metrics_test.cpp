// quorvex-cli push against a real VictoriaMetrics, started by the test on a
// free loopback port with a storage folder of its own: the values queried
// back are those of quorvex-cli json, also when the database goes away in
// the middle of a push and comes back.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "push/field_names.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/victoria_metrics_server.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::Get;
using testsupport::Pause;
using testsupport::VictoriaMetrics;
using testsupport::VictoriaMetricsBinary;

// series field -> (milliseconds -> value)
using Samples = std::map<std::string, std::map<std::int64_t, double>>;

// The numbers of a JSON array that starts at `at` ("[1,2]").
std::vector<std::string> ArrayAt(const std::string& text, std::size_t at) {
  std::vector<std::string> items;
  std::stringstream list(text.substr(at + 1, text.find(']', at) - at - 1));
  for (std::string item; std::getline(list, item, ',');) items.push_back(item);
  return items;
}

std::string TextAfter(const std::string& line, const std::string& key) {
  const std::size_t start = line.find(key) + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// Milliseconds of "YYYY-MM-DD hh:mm:ss.mmm UTC", by the C library's calendar.
std::int64_t Milliseconds(const std::string& rxTime) {
  std::tm parts{};
  int milliseconds = 0;
  std::sscanf(rxTime.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
              &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds);
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&parts)) * 1000 + milliseconds;
}

// What `quorvex-cli json` gives for the logs, as the database should hold it.
Samples ExpectedSamples(const std::string& jsonLines) {
  Samples samples;
  std::stringstream lines(jsonLines);
  for (std::string line; std::getline(lines, line);) {
    const std::string rxTime = TextAfter(line, "\"rxTime\":\"");
    if (rxTime.empty()) continue;
    const std::vector<std::string> values = ArrayAt(line, line.find("\"values\":[") + 9);
    for (std::size_t i = 0; i < values.size(); ++i)
      samples["quorvex_" + push::ParameterFieldNames()[i]][Milliseconds(rxTime)] =
          std::strtod(values[i].c_str(), nullptr);
  }
  return samples;
}

// Every sample of the station's series, from /api/v1/export.
Samples ExportedSamples(const VictoriaMetrics& database, const std::string& station) {
  Samples samples;
  char* match = curl_easy_escape(nullptr, ("{__name__=~\"quorvex_.*\",station=\"" + station + "\"}").c_str(), 0);
  const std::optional<std::string> body =
      Get(database.url("/api/v1/export?match[]=") + match);
  curl_free(match);
  if (!body) return samples;
  std::stringstream lines(*body);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = TextAfter(line, "\"__name__\":\"");
    const std::vector<std::string> values = ArrayAt(line, line.find("\"values\":[") + 9);
    const std::vector<std::string> times = ArrayAt(line, line.find("\"timestamps\":[") + 13);
    for (std::size_t i = 0; i < values.size() && i < times.size(); ++i)
      samples[name][std::stoll(times[i])] = std::strtod(values[i].c_str(), nullptr);
  }
  return samples;
}

// VictoriaMetrics keeps a value as a decimal of about 12 significant digits:
// a value that needs no more (all but the antenna temperature's long
// fractions) comes back exactly, the others to within that precision.
bool SameAsStored(double held, double expected) {
  char shortened[32];
  std::snprintf(shortened, sizeof shortened, "%.12g", expected);
  if (std::strtod(shortened, nullptr) == expected) return held == expected;
  return std::fabs(held - expected) <= 1e-11 * std::fabs(expected);
}

// The first few differences between what the database holds and what it
// should, "" when there are none.
std::string Differences(const Samples& held, const Samples& expected) {
  std::ostringstream out;
  out.precision(17);
  int shown = 0;
  for (const auto& [name, series] : expected) {
    const auto found = held.find(name);
    for (const auto& [time, value] : series) {
      const bool same = found != held.end() && found->second.count(time) != 0 &&
                        SameAsStored(found->second.at(time), value);
      if (!same && shown++ < 5)
        out << name << " at " << time << ": " << value << " expected, "
            << (found != held.end() && found->second.count(time) ? std::to_string(found->second.at(time)) : "none")
            << "\n";
    }
  }
  for (const auto& [name, series] : held)
    for (const auto& [time, value] : series)
      if ((!expected.count(name) || !expected.at(name).count(time)) && shown++ < 10)
        out << name << " at " << time << ": " << value << " not expected\n";
  return out.str();
}

std::size_t SampleCount(const Samples& samples) {
  std::size_t count = 0;
  for (const auto& [name, series] : samples) count += series.size();
  return count;
}

// Waits until the database holds `count` samples of the station (new rows
// become searchable after a moment).
Samples WaitForSamples(const VictoriaMetrics& database, const std::string& station,
                       std::size_t count) {
  const auto deadline = Clock::now() + 60s;
  Samples samples;
  while (Clock::now() < deadline) {
    samples = ExportedSamples(database, station);
    if (SampleCount(samples) >= count) break;
    Pause();
  }
  return samples;
}

class VictoriaMetricsTest : public testing::Test {
 protected:
  void SetUp() override {
    binary_ = VictoriaMetricsBinary();
    if (binary_.empty())
      GTEST_SKIP() << "victoria-metrics is not installed (Debian package victoria-metrics); "
                      "the push is not tested against a real database";
    fs::create_directory(folder_ / "storage");
    database_ = std::make_unique<VictoriaMetrics>(binary_, folder_ / "storage", folder_.path());
    ASSERT_TRUE(database_->start()) << testsupport::ReadFile(folder_ / "vm1.err");
  }

  std::string log(const std::string& name, const std::string& start, int records) {
    loggen::PassOptions options;
    options.records = records;
    options.start = start;
    options.values = loggen::ValueSpread::FullRange;
    options.seed = static_cast<std::uint32_t>(records);
    return folder_.write(name, loggen::GeneratePass(options));
  }

  // Runs quorvex-cli with `arguments`; its exit status.
  int cli(std::vector<std::string> arguments, const std::string& name) {
    arguments.insert(arguments.begin(), kCli);
    ChildProcess run;
    run.setStdinPath("/dev/null");
    if (!run.start(arguments, folder_ / (name + ".out"), folder_ / (name + ".err"))) return -1;
    return run.wait(300s);
  }

  std::string json(const std::vector<std::string>& logs) {
    std::vector<std::string> arguments{kCli, "json"};
    arguments.insert(arguments.end(), logs.begin(), logs.end());
    ChildProcess cli;
    cli.setStdinPath("/dev/null");
    EXPECT_TRUE(cli.start(arguments, folder_ / "json.out", folder_ / "json.err"));
    EXPECT_EQ(cli.wait(120s), 0);
    return testsupport::ReadFile(folder_ / "json.out");
  }

  static constexpr const char* kCli = QUORVEX_BIN_DIR "/quorvex-cli";
  testsupport::TempFolder folder_;
  std::string binary_;
  std::unique_ptr<VictoriaMetrics> database_;
};

TEST_F(VictoriaMetricsTest, valuesQueriedBackAreThoseOfTheJsonExport) {
  const std::string a = log("a.kss", "2017-07-11 12:34:56.789", 300);
  const std::string b = log("b.kss", "2017-07-12 08:00:00.001", 200);
  ChildProcess push;
  push.setStdinPath("/dev/null");
  ASSERT_TRUE(push.start({kCli, "push", "--station", "Ground One", "--queue",
                          (folder_ / "queue").string(), database_->url("/write"), a, b},
                         folder_ / "push.out", folder_ / "push.err"));
  ASSERT_EQ(push.wait(300s), 0) << testsupport::ReadFile(folder_ / "push.err");

  const Samples expected = ExpectedSamples(json({a, b}));
  ASSERT_EQ(expected.size(), 41u);
  ASSERT_EQ(SampleCount(expected), 41u * 500);
  EXPECT_EQ(Differences(WaitForSamples(*database_, "Ground One", SampleCount(expected)), expected), "");
}

TEST_F(VictoriaMetricsTest, anArchiveGivesTheValuesOfJsonArchive) {
  const std::string a = log("a.kss", "2019-05-01 06:00:00.000", 150);
  const std::string archive = (folder_ / "mission.db").string();
  ASSERT_EQ(cli({"archive", "import", "--station", "DL0ABC", archive, a}, "import"), 0);
  // The records carry the station that heard them, not one of the push's own.
  ASSERT_EQ(cli({"push", "--queue", (folder_ / "queue").string(), "--archive", archive,
                 database_->url("/write")},
                "push"),
            0)
      << testsupport::ReadFile(folder_ / "push.err");
  ASSERT_EQ(cli({"json", "--archive", archive}, "json-archive"), 0);
  const Samples expected = ExpectedSamples(testsupport::ReadFile(folder_ / "json-archive.out"));
  ASSERT_EQ(SampleCount(expected), 41u * 150);
  EXPECT_EQ(Differences(WaitForSamples(*database_, "DL0ABC", SampleCount(expected)), expected), "");
}

TEST_F(VictoriaMetricsTest, nothingIsLostWhenTheDatabaseStopsInTheMiddleOfAPush) {
  const std::string first = log("first.kss", "2018-03-01 10:00:00.000", 120);
  const std::string second = log("second.kss", "2018-03-01 11:00:00.000", 180);
  const Samples expected = ExpectedSamples(json({first, second}));
  const Samples firstExpected = ExpectedSamples(json({first}));

  // The log comes through a pipe, so that the push is under way while the
  // database goes away.
  const fs::path pipe = folder_ / "log.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ChildProcess push;
  push.setStdinPath("/dev/null");
  ASSERT_TRUE(push.start({kCli, "push", "--station", "restart", "--wait", "600", "--queue",
                          (folder_ / "queue").string(), database_->url("/write"), pipe.string()},
                         folder_ / "push.out", folder_ / "push.err"));
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string firstBytes = testsupport::ReadFile(first);
  ASSERT_EQ(::write(writer, firstBytes.data(), firstBytes.size()),
            static_cast<ssize_t>(firstBytes.size()));
  ASSERT_EQ(Differences(WaitForSamples(*database_, "restart", SampleCount(firstExpected)), firstExpected), "");

  const std::uint16_t port = database_->port();
  database_->stop();
  const std::string secondBytes = testsupport::ReadFile(second);
  ASSERT_EQ(::write(writer, secondBytes.data(), secondBytes.size()),
            static_cast<ssize_t>(secondBytes.size()));
  ::close(writer);
  // The push cannot send the rest and keeps it in its queue until the
  // database is back on its port.
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline &&
         testsupport::ReadFile(folder_ / "push.err").find("cannot send") == std::string::npos)
    Pause();
  ASSERT_NE(testsupport::ReadFile(folder_ / "push.err").find("cannot send"), std::string::npos);
  ASSERT_TRUE(database_->start(port));

  ASSERT_EQ(push.wait(300s), 0) << testsupport::ReadFile(folder_ / "push.err");
  EXPECT_EQ(Differences(WaitForSamples(*database_, "restart", SampleCount(expected)), expected), "");
  // No batch is left: only the lock and the record of the destination.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_ / "queue"))
    EXPECT_TRUE(entry.path().filename() == "lock" || entry.path().filename() == "destination")
        << entry.path();
}

}  // namespace
}  // namespace quorvex
