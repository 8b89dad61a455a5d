#pragma once

// One HTTP GET behind a small interface, so that what pages through a web
// API (the archive's sync) is written and tested without a network library:
// libcurl's getter lives in the curl module (push/curl_module.h), the tests
// hand over getters of their own.

#include <string>

namespace quorvex {

struct HttpAnswer {
  int status = 0;          // HTTP status; 0 when no answer came (see failure)
  std::string body;        // at most the getter's body limit
  std::string link;        // the Link header's value ("" when none)
  std::string retryAfter;  // the Retry-After header's value ("" when none)
  // Location of a 3xx ("" when none); redirects are never followed by the getter.
  std::string location;
  // "" or why no whole answer came: time-out, refused, body over the limit, stopped, ...
  std::string failure;
  bool timedOut = false;
  bool tooLarge = false;
};

class HttpGetter {
 public:
  virtual ~HttpGetter() = default;
  // GET `url` with the header "Authorization: <authorization>" when it is not "" (never logged).
  virtual HttpAnswer get(const std::string& url, const std::string& authorization) = 0;
  // From another thread or a signal's watcher: breaks a get() off at once.
  virtual void cancel() {}
};

}  // namespace quorvex
