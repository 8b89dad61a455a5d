#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/http_get.h"
#include "push/curl_module.h"

namespace quorvex::push {

// GETs of http:// and https:// URLs with libcurl, one at a time, on
// connections kept open between gets. TLS is verified as libcurl does by
// default; no redirect is followed (the caller decides where to go); the
// body is kept up to a limit and the get broken off past it. A get that
// fails gives back its failure and flags alone: no status, body or header
// of a half answer, so that nothing of it is taken for a page. Failures
// never show the authorization or the URL's secrets.
class CurlGetter : public HttpGetter {
 public:
  // Throws when libcurl cannot be started.
  CurlGetter(GetTimeouts timeouts, std::uint64_t bodyLimit);
  ~CurlGetter() override;
  CurlGetter(const CurlGetter&) = delete;
  CurlGetter& operator=(const CurlGetter&) = delete;

  HttpAnswer get(const std::string& url, const std::string& authorization) override;
  // Breaks off the get under way at once, and every later one at its start:
  // their failure is kStopped.
  void cancel() override;

 private:
  struct Handles;

  GetTimeouts timeouts_;
  std::uint64_t bodyLimit_;
  std::unique_ptr<Handles> handles_;
  std::atomic<bool> cancelled_{false};
};

// The failure of a get that cancel() broke off.
inline constexpr char kStopped[] = "stopped";

}  // namespace quorvex::push
