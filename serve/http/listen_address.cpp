/*
 * Turns the --listen text into a numeric host and port, tells whether a host is a loopback address
 * and builds the URL printed for it. Only literal IPv4 addresses and bracketed IPv6 addresses
 * pass, so a host name such as localhost:80 is refused. IsLoopback and ListenUrl parse again the
 * host text that ParseListenAddress kept.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <string>
#include <system_error>

#include "serve/http/http_server.h"

namespace quorvex::serve {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  std::string_view host;
  std::string_view port;
  // A bracketed host is IPv6: "[::1]:8080" gives host "::1" and port "8080". Any other text splits
  // at its last colon and must hold an IPv4 address.
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr address{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::nullopt;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return std::nullopt;
  }
  // The system reads the host up to a NUL; the whole text must be the address.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Port 0 passes and leaves the choice to the kernel; "80x" fails the end check and 70000 fails
  // the range.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535)
    return std::nullopt;
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

bool IsLoopback(const ListenAddress& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Byte 12 is the first byte of the IPv4 address inside ::ffff:a.b.c.d.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// The port is its own argument so that, when the address asked for port 0, the URL shows the port
// the server actually bound.
std::string ListenUrl(const ListenAddress& address, std::uint16_t port) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(port) + "/";
}

}  // namespace quorvex::serve
