/*
 * Keeps a TCP connection to the session's TNC address and hands each received chunk to the
 * session, then runs the afterChunk callback. run() loops through connect, receive and pause,
 * telling the session when it connects, is connected and ends (with a reason), and finally that it
 * stopped. Each wait also watches stopFd. When it becomes readable, the shared stopped_ flag ends
 * the loop. During a receive, the bytes already buffered are drained first, without waiting for
 * more.
 */
#include "live/kiss_tcp_follower.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvex {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr std::size_t kChunkSize = 64 << 10;  // bytes
// What is read on a stop request at most: more than a socket's receive
// buffer holds by default (Linux lets it grow to 6 MiB), so everything
// received before the request is kept, yet a TNC that floods the connection
// cannot hold off the stop.
constexpr std::size_t kStopDrainBytes = 8 << 20;

bool Readable(const pollfd& entry) {
  return (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

KissTcpFollower::KissTcpFollower(TncSession& session, std::function<void()> afterChunk)
    : session_(session), afterChunk_(std::move(afterChunk)) {}

void KissTcpFollower::run(int stopFd) {
  stopped_ = false;
  while (!stopped_) {
    std::string why;
    session_.connecting();
    const FileDescriptor socket = connect(stopFd, why);
    if (socket.valid()) {
      session_.connected();
      why = receive(socket.get(), stopFd);
    }
    // Checked before ended(), so a stop is reported only through stopped() and no retry wait
    // follows it.
    if (stopped_) break;
    session_.ended(why);
    pause(stopFd, static_cast<int>(session_.retryWait().count()));
  }
  session_.stopped();
}

FileDescriptor KissTcpFollower::connect(int stopFd, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as decimal text, and only address families configured on this host are
  // returned.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const TncAddress& address = session_.address();
  const std::string port = std::to_string(address.port);
  if (const int status = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
      status != 0) {
    why = ::gai_strerror(status);
    return FileDescriptor();
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

  // Each address is tried in turn. `why` keeps the reason of the last failure, and a stop ends the
  // search.
  for (const addrinfo* a = found; a != nullptr && !stopped_; a = a->ai_next) {
    FileDescriptor socket(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    const int s = socket.get();
    if (s < 0) {
      why = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        // The non-blocking connect finishes in the background. This waits up to 5000 ms for the
        // socket to become writable or for a stop, then reads the outcome from SO_ERROR.
        pollfd entries[2] = {{s, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        int n;
        do n = ::poll(entries, 2, kConnectTimeoutMs);
        while (n < 0 && errno == EINTR);
        // Once a stop is seen, no socket is returned, even one that connected meanwhile.
        if (n > 0 && Readable(entries[1])) stopped_ = true;
        socklen_t length = sizeof error;
        if (n == 0)
          error = ETIMEDOUT;
        else if (n < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
          error = errno;
      }
    }
    if (error == 0 && !stopped_) {
      // A TNC that vanishes without a word is noticed in the end.
      const int on = 1;
      ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      return socket;
    }
    why = std::strerror(error);
  }
  return FileDescriptor();
}

std::string KissTcpFollower::receive(int socket, int stopFd) {
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunkSize]);
  for (;;) {
    pollfd entries[2] = {{socket, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // There is no timeout: only data, a hang-up, an error or a stop wakes this wait.
    const int n = ::poll(entries, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    // The stop is tested before the data, so a busy connection cannot put it off. drain() then
    // collects what is already buffered.
    if (Readable(entries[1])) {
      stopped_ = true;
      drain(socket, chunk.get());
      return "stopped";
    }
    if (!Readable(entries[0])) continue;
    const ssize_t got = ::recv(socket, chunk.get(), kChunkSize, 0);
    // The socket is non-blocking, so when poll reports it ready but there is no data, this just
    // waits again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Zero bytes means the TNC closed the connection in an orderly way.
    if (got == 0) return TncSession::kClosedByTnc;
    if (got < 0) return std::strerror(errno);
    take(chunk.get(), static_cast<std::size_t>(got));
  }
}

void KissTcpFollower::drain(int socket, std::uint8_t* chunk) {
  for (std::size_t total = 0; total < kStopDrainBytes;) {
    const ssize_t got =
        ::recv(socket, chunk, std::min(kChunkSize, kStopDrainBytes - total), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // nothing more held, the end, or an error: all the same now
    take(chunk, static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
  }
}

void KissTcpFollower::take(const std::uint8_t* chunk, std::size_t size) {
  session_.received({chunk, size});
  if (afterChunk_) afterChunk_();
}

void KissTcpFollower::pause(int stopFd, int milliseconds) {
  pollfd entry{stopFd, POLLIN, 0};
  int n;
  do n = ::poll(&entry, 1, milliseconds);
  while (n < 0 && errno == EINTR);
  // Any readiness of stopFd counts as a stop. A timeout returns 0 and lets run() try to connect
  // again.
  if (n > 0) stopped_ = true;
}

}  // namespace quorvex
