#pragma once

// A small KISS TCP server on the loopback interface for the tests of live
// reception: it accepts one client at a time and sends what the test says,
// segment by segment.

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

class FakeTnc {
 public:
  FakeTnc() = default;
  ~FakeTnc() { closeClient(); }
  FakeTnc(const FakeTnc&) = delete;
  FakeTnc& operator=(const FakeTnc&) = delete;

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

  // Sends `bytes` whole: with TCP_NODELAY they leave at once, in a segment of
  // their own. Whether the client reads them apart from the next ones is up
  // to its reading, which the server cannot see: a test that needs them read
  // apart waits until the client has taken them (the follower's count of
  // bytes received) before it sends more. `pauseMs` paces a stream for
  // clients whose reading cannot be seen (another process, the window).
  void send(const std::vector<std::uint8_t>& bytes, int pauseMs = 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("cannot send to the client");
      sent += static_cast<std::size_t>(n);
    }
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }

  // Sends `block` over and over on a thread of its own, as a TNC that
  // floods the connection, until the client goes or closeClient().
  void startFlood(std::vector<std::uint8_t> block) {
    stopFlood();
    flooding_ = true;
    flood_ = std::thread([this, block = std::move(block)] {
      std::size_t at = 0;
      while (flooding_) {
        pollfd entry{client_, POLLOUT, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;  // a look at flooding_ now and then
        const ssize_t n =
            ::send(client_, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (n > 0) at = (at + static_cast<std::size_t>(n)) % block.size();
      }
    });
  }

  // Waits up to `timeoutMs` until the client has acknowledged every byte
  // sent: all of it then lies in the client's socket.
  bool waitUntilDelivered(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int unacknowledged = 0;
      if (::ioctl(client_, SIOCOUTQ, &unacknowledged) != 0) return false;
      if (unacknowledged == 0) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void closeClient() {
    stopFlood();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  // Stops listening: further connections are refused.
  void stopListening() { listener_.close(); }

 private:
  void stopFlood() {
    flooding_ = false;
    if (flood_.joinable()) flood_.join();
  }

  LoopbackListener listener_;
  int client_ = -1;
  std::atomic<bool> flooding_ = false;
  std::thread flood_;
};

}  // namespace quorvex::testsupport
