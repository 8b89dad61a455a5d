#pragma once

// The pure rules of the server's requests: the request target split into
// its path and decoded query, the names under /api/, the bearer token of an
// Authorization header and the file name a download offers. No sockets.

#include <string>
#include <string_view>

#include "serve/http/api_handler.h"

namespace quorvex::serve {

struct RequestTarget {
  std::string_view path;  // as sent, never decoded: "/api/now"
  std::string_view query;  // after the first "?", as sent
};

RequestTarget SplitRequestTarget(std::string_view target);

// The query's name=value pairs in order, "+" and %XX decoded; a pair without
// "=" has an empty value, empty pairs ("a=1&&b=2") are skipped.
Query ParseQuery(std::string_view query);

// The name after "/api/" when the path is one of the API's ("/api/now" ->
// "now"): letters a-z and dots only; empty for any other path.
std::string_view ApiName(std::string_view path);

// The token of "Bearer <token>" (the scheme in any case); empty when the
// header is missing or of another scheme.
std::string_view BearerToken(std::string_view authorization);

// Whether `given` is `token`, in a time that depends on the length of
// `given` only, so that the answer's time tells nothing of the token.
bool SameToken(std::string_view given, std::string_view token);

// `name` reduced to letters, digits, ".", "-" and "_" for a
// Content-Disposition header, so that no name can end the header early.
std::string SafeFileName(std::string_view name);

}  // namespace quorvex::serve
