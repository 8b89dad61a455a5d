#pragma once

// The web view's HTTP server: the page's fixed files, the answers of an
// ApiHandler under /api/, the event streams of the archive's changes and the
// downloads, over libmicrohttpd, with every resource a client can hold
// bounded (connections, request size, time, threads, queued work, stream
// buffers). No request names a file: the page's files are a table given at
// start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/http/api_handler.h"

namespace quorvex::serve {

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 literal, without brackets
  std::uint16_t port = 8080;
};

// "127.0.0.1:8080", "[::1]:0", "0.0.0.0:80"; nothing for anything else (a
// host name, a port beyond 65535, an IPv6 address without brackets).
std::optional<ListenAddress> ParseListenAddress(std::string_view text);
// 127.0.0.0/8 and ::1 (also as ::ffff:127.x.y.z).
bool IsLoopback(const ListenAddress& address);
// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string ListenUrl(const ListenAddress& address, std::uint16_t port);

struct StaticFile {
  std::string path;  // the request path that names it, exactly ("/", "/app.js")
  std::string contentType;
  std::string bytes;
};

// What one client may hold of the server. The defaults are the server's;
// tests shorten the times.
struct ServerLimits {
  static constexpr std::size_t kConnections = 2048;            // open at once, idle ones too
  static constexpr std::size_t kConnectionMemory = 32 * 1024;  // bytes per connection: the request head
  static constexpr std::size_t kTargetLength = 4096;           // bytes of path and query
  static constexpr std::size_t kIoThreads = 2;                 // epoll threads that move the bytes
  static constexpr std::size_t kWorkers = 2;                   // threads that make the API's answers
  static constexpr std::size_t kWorkQueue = 64;                // answers waiting for a worker
  static constexpr std::size_t kEventStreams = 256;            // /api/events open at once
  static constexpr std::size_t kDownloads = 2;                 // downloads at once
  static constexpr std::size_t kDownloadBuffer = 1024 * 1024;  // bytes made ahead of the client

  std::size_t connections = kConnections;
  // A connection that sends or takes nothing for this long is closed.
  std::chrono::seconds connectionTimeout{30};
  // The comment an idle event stream gets, so that proxies keep it open.
  std::chrono::milliseconds keepAlive{15'000};
  // A download whose client takes nothing for this long is given up.
  std::chrono::milliseconds downloadStall{30'000};
};

class HttpServer {
 public:
  struct Options {
    ListenAddress listen;
    std::string token;  // empty: no token asked
    std::vector<StaticFile> files;
    ServerLimits limits;
  };

  HttpServer(Options options, ApiHandler& api);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens and serves on threads of its own. Throws std::runtime_error with
  // the reason ("cannot listen on 127.0.0.1:80: Permission denied").
  void start();
  // The port bound: the kernel's choice when the address asked for port 0.
  std::uint16_t port() const;
  // Ends promptly: no more connections are taken, event streams and
  // downloads end, answers waiting for a worker are refused, and the call
  // returns once the workers have left the handler. Any thread but a signal
  // handler; more than once is harmless.
  void stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::serve
