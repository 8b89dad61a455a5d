#pragma once

// A raw HTTP/1.1 client for the server's tests, on plain sockets, so that a
// test controls every byte: what it sends, when it reads, and whether it
// reads at all.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quorvex::testsupport {

// A connection to 127.0.0.1:`port`; `receiveBuffer` > 0 makes the socket's
// receive buffer that small (a client that reads slowly fills it soon).
int ConnectLoopback(std::uint16_t port, int receiveBuffer = 0);
void SendAll(int fd, std::string_view bytes);
// Reads what arrives until `done` is found in `into` (true), the peer ends
// or `ms` pass (false).
bool ReadUntil(int fd, std::string& into, std::string_view done, int ms = 10'000);
// Reads until the peer ends the connection (or `ms` pass: false).
bool ReadToEnd(int fd, std::string& into, int ms = 10'000);

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // de-chunked
  bool complete = false;  // the body ended as its framing says, not cut
};

// The body of a chunked answer as it arrives (an event stream), its
// chunks' framing taken off.
class ChunkedReader {
 public:
  explicit ChunkedReader(int fd) : fd_(fd) {}
  // Reads until the body holds `done` (true), the peer ends or `ms` pass.
  bool readUntil(std::string_view done, int ms = 10'000);
  const std::string& head() const { return head_; }
  const std::string& body() const { return body_; }

 private:
  void unframe();

  enum class Part { Size, Data, DataEnd, Done };

  int fd_;
  std::string raw_;
  std::size_t at_ = 0;  // in raw_, the next byte not yet taken
  Part part_ = Part::Size;
  std::size_t chunkLeft_ = 0;
  bool headDone_ = false;
  std::string head_;
  std::string body_;
};

// Parses a whole response as read to the connection's end.
HttpResponse ParseResponse(const std::string& bytes);

// One request on a connection of its own ("Connection: close"); `head` are
// further header lines, each ending in "\r\n".
HttpResponse Request(std::uint16_t port, std::string_view method, std::string_view target,
                     std::string_view head = {});
inline HttpResponse Get(std::uint16_t port, std::string_view target, std::string_view head = {}) {
  return Request(port, "GET", target, head);
}

// Whether the server's end of the connection from `clientPort` to
// `serverPort` is still established, as the kernel's table of TCP sockets
// says.
bool ServerEndOpen(std::uint16_t serverPort, std::uint16_t clientPort);
std::uint16_t LocalPort(int fd);

// The resident memory of this process, in KiB (VmRSS).
long ResidentKib();

}  // namespace quorvex::testsupport
