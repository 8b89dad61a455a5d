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
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits a moment between two looks at a condition.
void Pause() {
  ::poll(nullptr, 0, 20);
}

// A program started without a shell, its output in files; killed and
// reaped when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status once the program ended within `limit`; nothing else.
  std::optional<int> wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      Pause();
    }
    return status_;
  }
  bool running() {
    return pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0;
  }
  // SIGTERM, and SIGKILL after a while.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait(30s)) {
      ::kill(pid_, SIGKILL);
      wait(30s);
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

std::size_t KeepText(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// The body of a GET, or nothing when no 200 came.
std::optional<std::string> Get(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepText);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  long status = 0;
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// A loopback port that was free a moment ago.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string VictoriaMetricsBinary() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((folder + "/victoria-metrics").c_str(), X_OK) == 0)
      return folder + "/victoria-metrics";
  return "";
}

// VictoriaMetrics on a loopback port, its storage in `storage`; stopped on
// every way out.
class VictoriaMetrics {
 public:
  VictoriaMetrics(std::string binary, fs::path storage, fs::path logs)
      : binary_(std::move(binary)), storage_(std::move(storage)), logs_(std::move(logs)) {}

  // Starts on a free port (another, where a port turns out taken) or on
  // `port`; true once /health answers.
  bool start(std::uint16_t port = 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = port != 0 ? port : FreePort();
      ++starts_;
      child_ = std::make_unique<Child>(
          std::vector<std::string>{binary_, "-httpListenAddr=127.0.0.1:" + std::to_string(port_),
                                   "-storageDataPath=" + storage_.string(),
                                   "-retentionPeriod=100y"},
          logs_ / ("vm" + std::to_string(starts_) + ".out"),
          logs_ / ("vm" + std::to_string(starts_) + ".err"));
      const auto deadline = Clock::now() + 60s;
      while (Clock::now() < deadline && child_->running()) {
        if (Get(url("/health"))) return true;
        Pause();
      }
      child_.reset();
      if (port != 0) return false;
    }
    return false;
  }
  void stop() { child_.reset(); }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string binary_;
  fs::path storage_, logs_;
  std::uint16_t port_ = 0;
  int starts_ = 0;
  std::unique_ptr<Child> child_;
};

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

  std::string json(const std::vector<std::string>& logs) {
    std::vector<std::string> arguments{kCli, "json"};
    arguments.insert(arguments.end(), logs.begin(), logs.end());
    Child cli(arguments, folder_ / "json.out", folder_ / "json.err");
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
  Child push({kCli, "push", "--station", "Ground One", "--queue", (folder_ / "queue").string(),
              database_->url("/write"), a, b},
             folder_ / "push.out", folder_ / "push.err");
  ASSERT_EQ(push.wait(300s), 0) << testsupport::ReadFile(folder_ / "push.err");

  const Samples expected = ExpectedSamples(json({a, b}));
  ASSERT_EQ(expected.size(), 41u);
  ASSERT_EQ(SampleCount(expected), 41u * 500);
  EXPECT_EQ(Differences(WaitForSamples(*database_, "Ground One", SampleCount(expected)), expected), "");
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
  Child push({kCli, "push", "--station", "restart", "--wait", "600", "--queue",
              (folder_ / "queue").string(), database_->url("/write"), pipe.string()},
             folder_ / "push.out", folder_ / "push.err");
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
  EXPECT_TRUE(fs::is_empty(folder_ / "queue") ||
              (fs::directory_iterator(folder_ / "queue")->path().filename() == "lock" &&
               std::distance(fs::directory_iterator(folder_ / "queue"), fs::directory_iterator()) == 1));
}

}  // namespace
}  // namespace quorvex
