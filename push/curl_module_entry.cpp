// The entries of the module quorvex-curl.so, which holds CurlEndpoint and
// CurlGetter with libcurl (see curl_module.h); the only symbols the module
// exports.

#include <cstdint>
#include <string>
#include <type_traits>

#include "push/curl_endpoint.h"
#include "push/curl_getter.h"
#include "push/curl_module.h"

extern "C" __attribute__((visibility("default"))) quorvex::push::Endpoint*
quorvex_new_curl_endpoint(const std::string& url, const std::string& token) {
  // Nothing is thrown across the module's C entry.
  try {
    return new quorvex::push::CurlEndpoint(url, token);
  } catch (...) {
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(quorvex_new_curl_endpoint),
                             quorvex::push::NewCurlEndpointEntry>);

extern "C" __attribute__((visibility("default"))) quorvex::HttpGetter* quorvex_new_curl_getter(
    const quorvex::push::GetTimeouts& timeouts, std::uint64_t bodyLimit) {
  try {
    return new quorvex::push::CurlGetter(timeouts, bodyLimit);
  } catch (...) {
    return nullptr;
  }
}

static_assert(std::is_same_v<decltype(quorvex_new_curl_getter), quorvex::push::NewCurlGetterEntry>);
