#pragma once

// CurlEndpoint lives in a module of its own (quorvex-curl.so, built from
// curl_module_entry.cpp), loaded when a command pushes: only then does the
// program link libcurl and the libraries behind it, so that every other
// command starts without them.

#include <memory>
#include <string>

#include "push/endpoint.h"

namespace quorvex::push {

// The module's one entry: a new CurlEndpoint for `url` (as WriteUrl gives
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

}  // namespace quorvex::push
