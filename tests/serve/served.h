#pragma once

// A server on a loopback port the kernel picks, over a FakeApi, with the
// page's files as a small fixed table.

#include <memory>
#include <string>
#include <utility>

#include "serve/http/http_server.h"
#include "tests/serve/fake_api.h"

namespace quorvex::testsupport {

inline const char* kIndexPage = "<!doctype html><title>Quorvex</title>";
inline const char* kScript = "document.title = 'Quorvex';";

struct Served {
  explicit Served(std::string token = {}, serve::ServerLimits limits = {}) {
    serve::HttpServer::Options options;
    options.listen = {"127.0.0.1", 0};
    options.token = std::move(token);
    options.files = {{"/", "text/html; charset=utf-8", kIndexPage},
                     {"/app.js", "text/javascript; charset=utf-8", kScript}};
    options.limits = limits;
    server = std::make_unique<serve::HttpServer>(std::move(options), api);
    server->start();
    port = server->port();
  }

  FakeApi api;
  std::unique_ptr<serve::HttpServer> server;
  std::uint16_t port = 0;
};

}  // namespace quorvex::testsupport
