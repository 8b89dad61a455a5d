#pragma once

// A small HTTP/1.1 server on a loopback port the kernel picks, for the tests
// of what reads web APIs: each test tells it what to answer to which
// request, as a web API, a frozen server or a broken connection would, and
// reads back every request it got (path, query, headers) and how much of
// each answer went out. A thread of its own takes the connections, one
// thread serves each; connections are kept open between requests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One answer as a test scripts it.
struct HttpTestAnswer {
  int status = 200;
  HttpHeaders headers;  // besides Content-Length or Transfer-Encoding, which the server adds
  std::string body;
  // When not 0, the body sent is `body` repeated to this many bytes, made as
  // it goes out, so that a page of any size costs the server nothing.
  std::uint64_t repeatedTo = 0;
  // Sent in chunks, without its length in the head.
  bool chunked = false;
  // The connection closed after this many bytes of the body, though the
  // head said the whole length.
  std::optional<std::uint64_t> cutAfter;
  // The request taken and nothing said: the connection is held until the
  // client leaves or the server stops.
  bool silent = false;
};

struct HttpTestRequest {
  std::string method;
  std::string target;  // "/api/telemetry/?satellite=1&page=2"
  std::string path;    // "/api/telemetry/"
  std::string query;   // "satellite=1&page=2", "" without one
  HttpHeaders headers;
  // Filled in once the answer ended (sent whole, cut, or the client gone).
  bool answered = false;
  std::uint64_t bodyBytesSent = 0;

  // The last header of this name, in any case; nothing without one.
  std::optional<std::string> header(std::string_view name) const;
  // The value of the query's argument `name`, as written; nothing without it.
  std::optional<std::string> queryValue(std::string_view name) const;
};

// HTTP's response text for a status ("Not Found"), or "Status".
std::string_view HttpReason(int status);

class HttpTestServer {
 public:
  using Handler = std::function<HttpTestAnswer(const HttpTestRequest&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string url(std::string_view target = "/") const;

  // Answers the requests of `route` with `answers` in turn, the last one
  // again and again: a route is a path ("/api/telemetry/", any query) or a
  // target with its query ("/api/telemetry/?page=2", that query exactly),
  // which goes before its path's.
  void on(const std::string& route, std::vector<HttpTestAnswer> answers);
  // Answers what no route takes; a 404 with an empty body unless told.
  void otherwise(Handler handler);

  std::vector<HttpTestRequest> requests();
  // Waits until `count` requests came, for at most `limit`.
  bool waitForRequests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits until `count` requests have been answered, for at most `limit`.
  bool waitForAnswered(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  struct Route {
    std::vector<HttpTestAnswer> answers;
    std::size_t next = 0;
  };

  void acceptConnections();
  void serveConnection(int fd);
  HttpTestAnswer answerFor(const HttpTestRequest& request);
  // Sends the answer; the body bytes that went out, nothing once the
  // client left or the server stops before the head went out.
  std::uint64_t send(int fd, const HttpTestAnswer& answer, bool& keepOpen);
  bool readMore(int fd, std::string& buffer);
  bool writeAll(int fd, std::string_view bytes);
  void finish(std::size_t index, std::uint64_t bodyBytes);

  LoopbackListener listener_;
  int stopRead_ = -1, stopWrite_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  Handler otherwise_;
  std::vector<HttpTestRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace quorvex::testsupport
