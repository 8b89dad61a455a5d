#include "tests/push/fake_write_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quorvex::testsupport {
namespace {

// Reads from `fd` into `buffer` until `stopFd` is readable or the peer
// closes; false then.
bool ReadMore(int fd, int stopFd, std::string& buffer) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) return false;
  char chunk[65536];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t start = at + 3 + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

FakeWriteServer::FakeWriteServer(std::vector<int> script) : script_(script.begin(), script.end()) {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) == 0) {
    stopRead_.reset(stop[0]);
    stopWrite_.reset(stop[1]);
  }
  thread_ = std::thread([this] { serve(); });
}

FakeWriteServer::~FakeWriteServer() {
  [[maybe_unused]] ssize_t n = ::write(stopWrite_.get(), "s", 1);
  thread_.join();
}

void FakeWriteServer::answerAlways(int status) {
  std::lock_guard lock(mutex_);
  script_.clear();
  always_ = status;
}

std::vector<FakeWriteServer::Request> FakeWriteServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeWriteServer::acceptedBodies() {
  std::vector<std::string> bodies;
  for (const Request& request : requests())
    if (request.answeredStatus / 100 == 2) bodies.push_back(request.body);
  return bodies;
}

bool FakeWriteServer::waitForRequests(std::size_t count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (requests().size() >= count) return true;
    // Polls the condition; the request comes from another thread.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
  return requests().size() >= count;
}

void FakeWriteServer::serve() {
  while (true) {
    pollfd entries[2] = {{listener_.fd(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) return;
    FileDescriptor connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.valid() && !serveConnection(connection.get())) return;
  }
}

// Serves the requests of one connection; false once asked to stop.
bool FakeWriteServer::serveConnection(int fd) {
  std::string buffer;
  while (true) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(fd, stopRead_.get(), buffer)) return true;
    const std::string head = buffer.substr(0, headEnd + 2);
    const std::size_t length = std::stoul("0" + HeaderValue(head, "content-length"));
    while (buffer.size() < headEnd + 4 + length)
      if (!ReadMore(fd, stopRead_.get(), buffer)) return true;
    Request request;
    const std::size_t targetStart = head.find(' ') + 1;
    request.target = head.substr(targetStart, head.find(' ', targetStart) - targetStart);
    request.authorization = HeaderValue(head, "authorization");
    request.body = buffer.substr(headEnd + 4, length);
    request.at = std::chrono::steady_clock::now();
    buffer.erase(0, headEnd + 4 + length);
    {
      std::lock_guard lock(mutex_);
      request.answeredStatus = always_;
      if (!script_.empty()) {
        request.answeredStatus = script_.front();
        script_.pop_front();
      }
      requests_.push_back(request);
    }
    if (request.answeredStatus == kNeverAnswer) {
      // Held until the client gives up or the server stops.
      while (ReadMore(fd, stopRead_.get(), buffer)) buffer.clear();
      return true;
    }
    const std::string body =
        echoAuthorization_ ? "no access for Authorization: " + request.authorization + "\n" : "";
    const std::string answer = "HTTP/1.1 " + std::to_string(request.answeredStatus) +
                               " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body;
    if (WriteAll(fd, answer) != 0) return true;
  }
}

}  // namespace quorvex::testsupport
