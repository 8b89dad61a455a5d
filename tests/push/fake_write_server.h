#pragma once

// A tiny HTTP server on a loopback port the kernel picks, in a thread of its
// own: the write endpoint of a time-series database for the tests of the
// sender. It answers each POST with the next status of its script (204
// once the script is used up) and keeps every request. A status of
// kNeverAnswer takes the request and holds the connection without a word,
// as a frozen server does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_io.h"
#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

class FakeWriteServer {
 public:
  struct Request {
    std::string target;         // "/write?precision=ms"
    std::string authorization;  // the header's value, "" without one
    std::string body;
    int answeredStatus = 0;
    std::chrono::steady_clock::time_point at;
  };

  static constexpr int kNeverAnswer = 0;

  explicit FakeWriteServer(std::vector<int> script = {});
  ~FakeWriteServer();
  FakeWriteServer(const FakeWriteServer&) = delete;
  FakeWriteServer& operator=(const FakeWriteServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string url(const std::string& path = "/write") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // Answers every later request with `status`.
  void answerAlways(int status);
  // Answers with a body that quotes the request's Authorization header, as
  // some servers' error pages do.
  void echoAuthorization() { echoAuthorization_ = true; }
  std::vector<Request> requests();
  // The bodies of the requests answered 2xx, in their order.
  std::vector<std::string> acceptedBodies();
  // Waits until at least `count` requests came, for at most `limit`.
  bool waitForRequests(std::size_t count, std::chrono::seconds limit);

 private:
  void serve();
  bool serveConnection(int fd);

  LoopbackListener listener_;
  FileDescriptor stopRead_, stopWrite_;
  std::mutex mutex_;
  std::deque<int> script_;
  int always_ = 204;
  std::atomic<bool> echoAuthorization_{false};
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace quorvex::testsupport
