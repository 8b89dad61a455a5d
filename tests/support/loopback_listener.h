#pragma once

// A TCP listener on the loopback interface, on a port the system picks: the
// far end of a TNC for the tests and benchmarks of live reception.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quorvex::testsupport {

// A TCP socket bound to a loopback port the system picks (its number in
// `port`), listening when `listen` says so. Throws when the system refuses.
inline int BoundLoopbackSocket(bool listen, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listen && ::listen(fd, 4) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(listen ? "cannot listen on the loopback interface"
                                    : "cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackListener {
 public:
  LoopbackListener() { fd_ = BoundLoopbackSocket(true, port_); }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

  // Stops listening: further connections are refused.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The far ends of the connections clients make to `listener`, which never
// answer: what the clients did is seen without waiting, so a test asks
// again and again (QTest::qWaitFor, or a loop with a bound).
class SilentPeer {
 public:
  explicit SilentPeer(const LoopbackListener& listener) : listener_(listener) {}
  ~SilentPeer() {
    for (const Connection& connection : connections_) ::close(connection.fd);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // A client waits for an answer: it connected, sent its first words and
  // keeps the connection open.
  bool asked() {
    look();
    for (const Connection& connection : connections_)
      if (connection.asked && !connection.closed) return true;
    return false;
  }
  // Clients connected, and each closed its connection (or reset it).
  bool closed() {
    look();
    if (connections_.empty()) return false;
    for (const Connection& connection : connections_)
      if (!connection.closed) return false;
    return true;
  }

  // Waits up to `ms` for something new from the clients: a connection, words
  // or an end.
  void wait(int ms) {
    std::vector<pollfd> watched{{listener_.fd(), POLLIN, 0}};
    for (const Connection& connection : connections_)
      if (!connection.closed) watched.push_back({connection.fd, POLLIN, 0});
    ::poll(watched.data(), watched.size(), ms);
  }

 private:
  struct Connection {
    int fd = -1;
    bool asked = false;
    bool closed = false;
  };

  void look() {
    for (;;) {
      pollfd waiting{listener_.fd(), POLLIN, 0};
      if (::poll(&waiting, 1, 0) != 1) break;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      connections_.push_back({fd});
    }
    for (Connection& connection : connections_) {
      while (!connection.closed) {
        char bytes[512];
        const ssize_t got = ::read(connection.fd, bytes, sizeof bytes);
        if (got > 0)
          connection.asked = true;
        else if (got < 0 && errno == EAGAIN)
          break;
        else if (got == 0 || errno != EINTR)
          connection.closed = true;
      }
    }
  }

  const LoopbackListener& listener_;
  std::vector<Connection> connections_;
};

}  // namespace quorvex::testsupport
