#pragma once

// A small KISS TCP server on the loopback interface for the tests of live
// reception: it accepts one client at a time and sends what the test says,
// segment by segment.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

class TestServer {
 public:
  TestServer() = default;
  ~TestServer() { closeClient(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

  // Waits up to `timeoutMs` for a client; false when none came.
  bool accept(int timeoutMs = 10000) {
    closeClient();
    pollfd entry{listener_.fd(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return false;
    client_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client_ >= 0;
  }

  // Sends one segment, then pauses so that the next one travels on its own.
  void send(const std::vector<std::uint8_t>& bytes, int pauseMs = 30) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("cannot send to the client");
      sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }

  void closeClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  // Stops listening: further connections are refused.
  void stopListening() { listener_.close(); }

 private:
  LoopbackListener listener_;
  int client_ = -1;
};

}  // namespace quorvex::testsupport
