/*
 * Opens the server's listening TCP socket and fits its connection count to the process's open-file
 * limit. ListenOn picks IPv4 or IPv6 by whether the host holds a colon, as ListenUrl does. It
 * turns each failure into a std::runtime_error that names the address in the form the URL uses.
 */
#include "serve/http/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvex::serve {

namespace {

// Descriptors kept back from the connections: the listener, epoll and
// wake-up descriptors, the archive's connections and files.
constexpr rlim_t kReservedDescriptors = 64;

}  // namespace

// With a soft limit of 1024 and 2000 wanted, the result is 1024 - 64 = 960. A limit of 128 or less
// gives 16. A failing getrlimit or an unlimited soft limit leaves `wanted` as it is.
std::size_t ConnectionsAllowed(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If the raise fails, the old soft limit stays in use.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  if (limit.rlim_cur <= 2 * kReservedDescriptors) return kReservedDescriptors / 4;
  return std::min<std::size_t>(wanted, limit.rlim_cur - kReservedDescriptors);
}

int ListenOn(const ListenAddress& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = address.host.find(':') != std::string::npos;
  bool parsed = false;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    parsed = ::inet_pton(AF_INET6, address.host.c_str(), &in6.sin6_addr) == 1;
    length = sizeof in6;
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(address.port);
    parsed = ::inet_pton(AF_INET, address.host.c_str(), &in4.sin_addr) == 1;
    length = sizeof in4;
  }
  const std::string where =
      (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
  if (!parsed) throw std::runtime_error("cannot listen on " + where + ": not an IP address");
  // SOCK_CLOEXEC keeps the socket from being inherited by any program this process executes.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
  }
  return fd;
}

}  // namespace quorvex::serve
