#pragma once

// A VictoriaMetrics of the test's own: the `victoria-metrics` binary started
// without a shell on a free loopback port with a storage folder of its own,
// waited for through /health, stopped on every way out. Shared by the push
// tests and the push benchmark.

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
#include <sstream>
#include <string>
#include <vector>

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

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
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

}  // namespace quorvex::testsupport
