#pragma once

// CurlEndpoint and CurlGetter live in a module of their own (quorvex-curl.so,
// built from curl_module_entry.cpp), loaded when a command pushes or reads a
// web API: only then does the program link libcurl and the libraries behind
// it, so that every other command starts without them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/http_get.h"
#include "push/endpoint.h"

namespace quorvex::push {

// The module's first entry: a new CurlEndpoint for `url` (as WriteUrl gives
// it) and `token` ("" for none), owned by the caller; null when none could be
// made.
using NewCurlEndpointEntry = Endpoint*(const std::string& url, const std::string& token);
inline constexpr char kNewCurlEndpointEntry[] = "quorvex_new_curl_endpoint";

// A CurlEndpoint for `url` and `token` from the module, found beside the
// running program or in the install folder; nothing, with the reason in
// `error` (visible text, naming the package to install when the module is
// missing), when the module cannot be loaded.
std::unique_ptr<Endpoint> NewCurlEndpoint(const std::string& url, const std::string& token,
                                          std::string& error);

// How long a get may wait. libcurl counts the stall in whole seconds, so
// `stalled` is rounded up to one.
struct GetTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};  // for the connection, TLS included
  std::chrono::milliseconds stalled{std::chrono::seconds(60)};  // without a byte of the answer
  std::chrono::milliseconds total{std::chrono::minutes(10)};    // for the whole get
};

// The largest body a get keeps unless told otherwise: a page of a web API
// is read whole before it is taken apart, so this bounds its memory.
inline constexpr std::uint64_t kDefaultBodyLimit = std::uint64_t{128} << 20;  // bytes

// The module's second entry: a new CurlGetter (curl_getter.h), owned by the
// caller; null when none could be made.
using NewCurlGetterEntry = HttpGetter*(const GetTimeouts& timeouts, std::uint64_t bodyLimit);
inline constexpr char kNewCurlGetterEntry[] = "quorvex_new_curl_getter";

// A CurlGetter with `timeouts` that keeps bodies of up to `bodyLimit` bytes,
// from the module; nothing, with the reason in `error` as for
// NewCurlEndpoint, when the module cannot be loaded.
std::unique_ptr<HttpGetter> NewCurlGetter(const GetTimeouts& timeouts, std::uint64_t bodyLimit,
                                          std::string& error);

}  // namespace quorvex::push
