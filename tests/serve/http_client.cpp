/*
 * Implements a blocking HTTP/1.1 test client on raw loopback sockets, plus helpers that read this
 * process's view of the kernel's tables. Every read goes through ReadSome, which waits with poll
 * for at most the time left, so ReadUntil, ReadToEnd and ChunkedReader::readUntil each stop at
 * their own deadline. ChunkedReader keeps the raw bytes and a position in them, and unframe
 * advances a small state machine over whatever has arrived, so it can be called again each time
 * more bytes come. ParseResponse works on a response already read whole, and Request joins
 * connect, send, read to end and parse for one request per connection.
 */
#include "tests/serve/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvex::testsupport {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF, which bytes above 0x7F would be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads once what waits, waiting up to `ms`: the bytes read, 0 at the end
// (or an error), -1 when nothing came in time.
long ReadSome(int fd, std::string& into, int ms) {
  pollfd readable{fd, POLLIN, 0};
  const int ready = ::poll(&readable, 1, ms);
  if (ready == 0) return -1;
  char bytes[65536];
  // A readable socket with the peer gone makes recv return 0, which passes straight through as the
  // end. EINTR and EAGAIN count as "nothing yet" (-1), while any other error is reported as 0, the
  // same as an end.
  const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
  into.append(bytes, static_cast<std::size_t>(got));
  return got;
}

}  // namespace

// The receive buffer is set before connect, so the small size is in force from the handshake on
// and the server's sends back up soon once the test stops reading.
int ConnectLoopback(std::uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the server");
  }
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would kill the test process. Sending then stops silently on any error or zero.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool ReadUntil(int fd, std::string& into, std::string_view done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Only the bytes that came since the last look can complete `done`.
  std::size_t from = 0;
  while (into.find(done, from) == std::string::npos) {
    // `from` is set before the read, so a match that straddles old and new bytes is still found.
    // For example, with 10 bytes held and a 4-byte `done`, the next search starts at 6.
    from = into.size() > done.size() ? into.size() - done.size() : 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // On a timeout or the peer's end, one last search decides the result, because the final read
    // may itself have brought `done`.
    if (left.count() <= 0 || ReadSome(fd, into, static_cast<int>(left.count())) <= 0)
      return into.find(done, from) != std::string::npos;
  }
  return true;
}

bool ReadToEnd(int fd, std::string& into, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const long got = ReadSome(fd, into, static_cast<int>(left.count()));
    // Only 0 (the peer's end, or an error) gives true; a -1 from a quiet poll just loops until the
    // deadline runs out.
    if (got == 0) return true;
  }
}

bool ChunkedReader::readUntil(std::string_view done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::size_t from = 0;
  for (;;) {
    // Unframing first lets bytes already read by an earlier call, but not yet searched, satisfy
    // `done` without another read.
    unframe();
    if (body_.find(done, from) != std::string::npos) return true;
    from = body_.size() > done.size() ? body_.size() - done.size() : 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ReadSome(fd_, raw_, static_cast<int>(left.count())) <= 0) {
      unframe();
      return body_.find(done, from) != std::string::npos;
    }
  }
}

void ChunkedReader::unframe() {
  if (!headDone_) {
    // Until the blank line after the head has arrived, nothing is taken, so a head split across
    // reads is handled on a later call.
    const std::size_t end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head_ = raw_.substr(0, end + 4);
    at_ = end + 4;
    headDone_ = true;
  }
  for (bool more = true; more;) {
    switch (part_) {
      case Part::Size: {
        const std::size_t lineEnd = raw_.find("\r\n", at_);
        if (lineEnd == std::string::npos) {
          more = false;
          break;
        }
        // The size line is hex, and std::stoul stops at the first non-hex character: "1a;x" gives
        // 26.
        chunkLeft_ = std::stoul(raw_.substr(at_, lineEnd - at_), nullptr, 16);
        at_ = lineEnd + 2;
        // A zero-size chunk ends the body; the trailer after it is never consumed.
        part_ = chunkLeft_ == 0 ? Part::Done : Part::Data;
        break;
      }
      case Part::Data: {
        const std::size_t size = std::min(chunkLeft_, raw_.size() - at_);
        // Data may arrive in part; what has come is appended, and the rest of the chunk is taken
        // on a later call.
        body_.append(raw_, at_, size);
        at_ += size;
        chunkLeft_ -= size;
        if (chunkLeft_ > 0)
          more = false;
        else
          part_ = Part::DataEnd;
        break;
      }
      case Part::DataEnd:
        // The two bytes ending a chunk's data are skipped without being checked, but only once
        // both are there.
        if (raw_.size() - at_ < 2) {
          more = false;
          break;
        }
        at_ += 2;
        part_ = Part::Size;
        break;
      case Part::Done:
        more = false;
        break;
    }
  }
  // What was taken is dropped now and then, so that the raw bytes stay few.
  if (at_ > (1U << 20)) {
    // Dropping the consumed prefix shifts every index into raw_, so at_ is reset to 0 in the same
    // step.
    raw_.erase(0, at_);
    at_ = 0;
  }
}

HttpResponse ParseResponse(const std::string& bytes) {
  HttpResponse response;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  // Without a full head, the response keeps status 0 and complete false.
  if (headEnd == std::string::npos) return response;
  std::istringstream head(bytes.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // The status is read from columns 9 to 11 of the first line: "HTTP/1.1 200 OK" gives 200. A line
  // of 12 characters or fewer leaves it at 0.
  if (line.size() > 12) response.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    // A later header with the same name replaces an earlier one, and spaces after the colon are
    // dropped.
    response.headers[Lower(line.substr(0, colon))] = line.substr(start);
  }
  const std::string body = bytes.substr(headEnd + 4);
  if (Lower(response.headers["transfer-encoding"]) != "chunked") {
    response.body = body;
    const auto length = response.headers.find("content-length");
    // An unchunked body counts as whole when no length was given, or when it has exactly the
    // stated number of bytes.
    response.complete =
        length == response.headers.end() || std::stoul(length->second) == body.size();
    response.headers.erase("transfer-encoding");
    return response;
  }
  response.headers.erase("transfer-encoding");
  std::size_t at = 0;
  for (;;) {
    const std::size_t lineEnd = body.find("\r\n", at);
    if (lineEnd == std::string::npos) return response;
    const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) {
      // The body is whole only when the zero chunk is followed by the closing CRLF. For example,
      // "5\r\nhello\r\n0\r\n\r\n" gives "hello" and complete true.
      response.complete = body.compare(at, 2, "\r\n") == 0;
      return response;
    }
    if (at + size + 2 > body.size()) {
      // A chunk cut short contributes the bytes that did arrive, and complete stays false.
      response.body += body.substr(at);
      return response;
    }
    response.body += body.substr(at, size);
    at += size + 2;
  }
}

HttpResponse Request(std::uint16_t port, std::string_view method, std::string_view target,
                     std::string_view head) {
  const int fd = ConnectLoopback(port);
  // "Connection: close" makes the server end the connection after its answer, which is what
  // ReadToEnd waits for. The extra header lines come before the final empty line.
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        std::string(head) + "\r\n";
  SendAll(fd, request);
  std::string bytes;
  ReadToEnd(fd, bytes);
  ::close(fd);
  return ParseResponse(bytes);
}

bool ServerEndOpen(std::uint16_t serverPort, std::uint16_t clientPort) {
  // Both tables are searched, so the server's end is found whether it listens on IPv4 or IPv6. In
  // both, an address ends in ":" and a hex port.
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto portOf = [](const std::string& address) {
        return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
      };
      if (portOf(local) == serverPort && portOf(remote) == clientPort)
        return state == "01";  // established
    }
  }
  return false;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace quorvex::testsupport
