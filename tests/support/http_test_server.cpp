/*
 * Runs a scripted HTTP/1.1 server. An acceptor thread polls the listener and a stop pipe, and each
 * accepted connection gets a thread that parses request heads, records each request under the
 * mutex, picks an answer from the routes or the fallback handler, and writes it. The condition
 * variable is notified when a request arrives and again when its answer ends, which is what the
 * waits watch. Closing the pipe's write end wakes every poll on its read end, so the destructor
 * can join all threads.
 */
#include "tests/support/http_test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace quorvex::testsupport {
namespace {

// Header names match without regard to ASCII case, so "Content-Length" equals "content-length";
// names of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The request line and headers of `head` (without its blank line).
HttpTestRequest ParsedRequest(std::string_view head) {
  HttpTestRequest request;
  // A head with only a request line leaves lineEnd at npos, so the header loop below does not run.
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  // Without a space, method takes the whole line and target stays empty; the target ends at the
  // next space, leaving out the HTTP version.
  const std::size_t space = line.find(' ');
  request.method = line.substr(0, space);
  if (space != std::string_view::npos) {
    const std::string_view rest = line.substr(space + 1);
    request.target = rest.substr(0, rest.find(' '));
  }
  // Target "/a?x=1" gives path "/a" and query "x=1"; without '?', the path is the whole target and
  // the query stays empty.
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    // On the last header lineEnd becomes npos, and substr clamps npos - start to the rest of the
    // head.
    const std::string_view header = head.substr(start, lineEnd - start);
    const std::size_t colon = header.find(':');
    // A line without a colon is skipped; the loop still ends once lineEnd is npos.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(Trimmed(header.substr(0, colon)),
                                 Trimmed(header.substr(colon + 1)));
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpTestRequest::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [headerName, headerValue] : headers)
    if (SameName(headerName, name)) value = headerValue;
  return value;
}

std::optional<std::string> HttpTestRequest::queryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::string_view argument = rest.substr(0, rest.find('&'));
    // Dropping the argument and its '&', clamped to what is left, also handles the last argument,
    // which has no '&'.
    rest.remove_prefix(std::min(rest.size(), argument.size() + 1));
    const std::size_t equals = argument.find('=');
    // For "a=1&b&c=3", "b" gives "", "c" gives "3" and "d" nothing; the first match wins and the
    // value is not decoded.
    if (argument.substr(0, equals) == name)
      return std::string(equals == std::string_view::npos ? "" : argument.substr(equals + 1));
  }
  return std::nullopt;
}

std::string_view HttpReason(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {200, "OK"},          {301, "Moved Permanently"},   {302, "Found"},
      {303, "See Other"},   {307, "Temporary Redirect"},  {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"},        {403, "Forbidden"},
      {404, "Not Found"},   {429, "Too Many Requests"},   {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"},
  };
  for (const auto& [known, reason] : kReasons)
    if (known == status) return reason;
  return "Status";
}

HttpTestServer::HttpTestServer() {
  int stop[2];
  // O_CLOEXEC keeps the pipe out of child processes the tests start.
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  stopRead_ = stop[0];
  stopWrite_ = stop[1];
  acceptor_ = std::thread([this] { acceptConnections(); });
}

HttpTestServer::~HttpTestServer() {
  // The pipe's end, readable for every thread that polls it.
  ::close(stopWrite_);
  // The acceptor is joined first, so connections_ stops growing before it is walked; connections_
  // has no lock.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(stopRead_);
}

std::string HttpTestServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void HttpTestServer::on(const std::string& route, std::vector<HttpTestAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replacing a route starts it again at its first answer.
  routes_[route] = Route{std::move(answers), 0};
}

void HttpTestServer::otherwise(Handler handler) {
  std::lock_guard lock(mutex_);
  otherwise_ = std::move(handler);
}

std::vector<HttpTestRequest> HttpTestServer::requests() {
  std::lock_guard lock(mutex_);
  // A copy, so the test reads it while connection threads keep appending.
  return requests_;
}

bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping and after each notify; false means the limit passed
  // first.
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool HttpTestServer::waitForAnswered(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::count_if(requests_.begin(), requests_.end(), [](const HttpTestRequest& request) {
             return request.answered;
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

void HttpTestServer::acceptConnections() {
  while (true) {
    // No timeout: only a new connection or the closed pipe wakes the acceptor.
    pollfd entries[2] = {{listener_.fd(), POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno == EINTR) continue;
    // The stop pipe goes before a waiting connection; a closed write end reports a hang-up, so
    // revents is non-zero.
    if (entries[1].revents != 0) return;
    // Non-blocking, so readMore and writeAll block only in poll, where the stop pipe can wake
    // them.
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // A head and a body sent one after the other are not held back for an
    // acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Only this thread adds to connections_ until the destructor has joined it.
    connections_.emplace_back([this, fd] { serveConnection(fd); });
  }
}

// Reads what the client sent into `buffer`; false once it left or the
// server stops.
bool HttpTestServer::readMore(int fd, std::string& buffer) {
  while (true) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno == EINTR) continue;
    if (entries[1].revents != 0) return false;
    char chunk[16384];
    // After a wakeup with nothing to read, EAGAIN goes back to poll; a zero read is the client's
    // orderly close.
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return false;
  }
}

// False once the client left or the server stops.
bool HttpTestServer::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno == EINTR) continue;
    if (entries[1].revents != 0) return false;
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0)
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    else if (sent < 0 && errno != EAGAIN && errno != EINTR)
      return false;
  }
  return true;
}

void HttpTestServer::serveConnection(int fd) {
  std::string buffer;
  for (bool keepOpen = true; keepOpen;) {
    // Bytes past one request stay in buffer and are parsed on the next turn before reading again.
    const std::size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (!readMore(fd, buffer)) break;
      continue;
    }
    HttpTestRequest request = ParsedRequest(std::string_view(buffer).substr(0, headEnd));
    // A GET has no body; one that says its length is read past all the same.
    const std::string said = request.header("content-length").value_or("");
    const std::uint64_t length = said.empty() ? 0 : std::stoull(said);
    bool whole = true;
    while (whole && buffer.size() < headEnd + 4 + length) whole = readMore(fd, buffer);
    if (!whole) break;
    buffer.erase(0, headEnd + 4 + length);
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      // The index is taken under the lock so finish can mark this entry later; requests_ only
      // grows.
      index = requests_.size();
      requests_.push_back(request);
    }
    // Notified before the answer is chosen, so waitForRequests sees a request even when its answer
    // is silent.
    changed_.notify_all();
    const HttpTestAnswer answer = answerFor(request);
    // send sets keepOpen to false on a failed write, a cut body or a stop, which ends the loop
    // after finish.
    const std::uint64_t bodyBytes = send(fd, answer, keepOpen);
    if (answer.silent) {
      // Held until the client gives up or the server stops.
      while (readMore(fd, buffer)) buffer.clear();
      keepOpen = false;
    }
    // Runs even after a failed or cut send, recording the body bytes that did go out.
    finish(index, bodyBytes);
  }
  ::close(fd);
}

HttpTestAnswer HttpTestServer::answerFor(const HttpTestRequest& request) {
  std::lock_guard lock(mutex_);
  // The exact target goes first, then the path, so a route "/x?page=2" beats "/x" for that query.
  auto route = routes_.find(request.target);
  if (route == routes_.end()) route = routes_.find(request.path);
  // A route with no answers falls through to the fallback.
  if (route != routes_.end() && !route->second.answers.empty()) {
    Route& answers = route->second;
    const HttpTestAnswer& answer = answers.answers[answers.next];
    // With 3 answers, next goes 0, 1, 2, 2, …; the copy is returned before the lock is released,
    // so a concurrent on() cannot replace the vector under it.
    answers.next = std::min(answers.next + 1, answers.answers.size() - 1);
    return answer;
  }
  // The handler runs under mutex_, so it must not call on(), otherwise() or requests() on this
  // server.
  if (otherwise_) return otherwise_(request);
  HttpTestAnswer notFound;
  notFound.status = 404;
  return notFound;
}

std::uint64_t HttpTestServer::send(int fd, const HttpTestAnswer& answer, bool& keepOpen) {
  if (answer.silent) return 0;
  // repeatedTo, when set, is the length the head announces instead of the body's own size.
  const std::uint64_t size = answer.repeatedTo != 0 ? answer.repeatedTo : answer.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                     std::string(HttpReason(answer.status)) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  head += answer.chunked ? "Transfer-Encoding: chunked\r\n"
                         : "Content-Length: " + std::to_string(size) + "\r\n";
  head += "\r\n";
  // A failed head leaves keepOpen false, so the body loop is skipped and 0 is returned.
  keepOpen = writeAll(fd, head);
  // Size 1000 with cutAfter 300 sends 300; a cutAfter above the size is clamped to it.
  const std::uint64_t sent = std::min(size, answer.cutAfter.value_or(size));
  std::uint64_t done = 0;
  std::string piece;
  while (keepOpen && done < sent) {
    // The body in pieces of up to 64 KiB, each made as it goes out.
    piece.clear();
    const std::uint64_t pieceSize = std::min<std::uint64_t>(sent - done, 65536);
    // An empty body repeated to a size goes out as spaces, which also keeps the modulo below away
    // from a zero divisor.
    if (answer.body.empty()) piece.assign(pieceSize, ' ');
    while (piece.size() < pieceSize) {
      // The offset continues from done, so pieces join: "abc" repeated to 7 gives "abcabca".
      const std::size_t at = (done + piece.size()) % answer.body.size();
      piece.append(answer.body, at, std::min(answer.body.size() - at, pieceSize - piece.size()));
    }
    if (answer.chunked) {
      char length[32];
      // A chunk's size in hex before it and CR LF after it, e.g. 65536 becomes "10000".
      std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
      piece.insert(0, length);
      piece += "\r\n";
    }
    keepOpen = writeAll(fd, piece);
    // Only pieces writeAll finished are counted in done.
    if (keepOpen) done += pieceSize;
  }
  if (sent < size) keepOpen = false;  // cut: the connection ends here
  // The zero-length chunk ends a chunked body; a cut one never gets it.
  if (keepOpen && answer.chunked) keepOpen = writeAll(fd, "0\r\n\r\n");
  return done;
}

void HttpTestServer::finish(std::size_t index, std::uint64_t bodyBytes) {
  {
    std::lock_guard lock(mutex_);
    // index stays valid because requests_ only grows.
    requests_[index].answered = true;
    requests_[index].bodyBytesSent = bodyBytes;
  }
  // Wakes waitForAnswered.
  changed_.notify_all();
}

}  // namespace quorvex::testsupport
