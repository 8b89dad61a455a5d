#pragma once

// A loopback port where a connection is never made, as at a server too busy
// to take one: a listener whose queue is full with a connection it never
// takes, so that the kernel drops every further request to connect and the
// client waits as long as its own time-out lets it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

class StalledPort {
 public:
  StalledPort() {
    listener_ = BoundLoopbackSocket(false, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // A queue of no length still holds one connection.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    pollfd connected{filler_, POLLOUT, 0};
    if (::listen(listener_, 0) != 0 ||
        (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
         errno != EINPROGRESS) ||
        ::poll(&connected, 1, 10'000) != 1) {
      close();
      throw std::runtime_error("cannot fill a loopback listener's queue");
    }
  }
  ~StalledPort() { close(); }
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void close() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }

  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quorvex::testsupport
