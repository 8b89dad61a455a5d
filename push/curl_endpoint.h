#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "push/endpoint.h"

namespace quorvex::push {

// Posts batches to an http:// or https:// write URL with libcurl, on one
// connection kept open between batches. No redirect is followed and no
// other protocol is spoken; messages never show the URL's secrets.
class CurlEndpoint : public Endpoint {
 public:
  static constexpr auto kConnectTimeout = std::chrono::seconds(5);
  static constexpr auto kPostTimeout = std::chrono::seconds(30);

  // `url` as WriteUrl gives it; a `token` (InfluxDB 2) goes with every post
  // as "Authorization: Token …", in place of the URL's user and password,
  // and is never part of a message.
  explicit CurlEndpoint(std::string url, std::string token = {});
  ~CurlEndpoint() override;
  CurlEndpoint(const CurlEndpoint&) = delete;
  CurlEndpoint& operator=(const CurlEndpoint&) = delete;

  PostOutcome post(std::string_view lines) override;
  void cancel() override { cancelled_ = true; }

 private:
  struct Handle;

  std::string url_;
  std::string token_;
  EndpointSecrets secrets_;
  std::unique_ptr<Handle> handle_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace quorvex::push
