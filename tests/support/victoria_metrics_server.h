#pragma once

// A VictoriaMetrics of the test's own: the `victoria-metrics` binary started
// without a shell on a loopback port it picks itself, with a storage folder
// of its own, waited for through /health, stopped on every way out. Shared
// by the push tests and the push benchmark.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ports.h"

namespace quorvex::testsupport {

namespace vm_detail {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
}  // namespace vm_detail
using namespace vm_detail;

// Waits a moment between two looks at a condition.
inline void Pause() {
  ::poll(nullptr, 0, 20);
}

inline std::size_t KeepText(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// The body of a GET, or nothing when no 200 came.
inline std::optional<std::string> Get(const std::string& url) {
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

inline std::string VictoriaMetricsBinary() {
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
  ~VictoriaMetrics() { stop(); }
  VictoriaMetrics(const VictoriaMetrics&) = delete;
  VictoriaMetrics& operator=(const VictoriaMetrics&) = delete;

  // Starts on a port of its own choosing (port 0, read back from the
  // process), or on `port` again after a stop; true once /health answers
  // from the process this object started.
  bool start(std::uint16_t port = 0) {
    ++starts_;
    child_ = std::make_unique<ChildProcess>();
    child_->setStdinPath("/dev/null");
    if (!child_->start({binary_, "-httpListenAddr=127.0.0.1:" + std::to_string(port),
                        "-storageDataPath=" + storage_.string(), "-retentionPeriod=100y"},
                       (logs_ / ("vm" + std::to_string(starts_) + ".out")).string(),
                       (logs_ / ("vm" + std::to_string(starts_) + ".err")).string()))
      return false;
    const auto deadline = Clock::now() + 60s;
    port_ = 0;
    while (Clock::now() < deadline && child_->alive()) {
      const std::set<std::uint16_t> ports = ListeningPorts(child_->pid());
      if (port == 0 && ports.size() == 1) port_ = *ports.begin();
      if (port != 0 && ports.contains(port)) port_ = port;
      if (port_ != 0 && Get(url("/health"))) return true;
      Pause();
    }
    child_.reset();
    return false;
  }
  // SIGTERM, so that it keeps what it took, and SIGKILL after a while.
  void stop() {
    if (!child_) return;
    child_->signal(SIGTERM);
    child_->waitStatus(30s);
    child_.reset();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string binary_;
  fs::path storage_, logs_;
  std::uint16_t port_ = 0;
  int starts_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace quorvex::testsupport
