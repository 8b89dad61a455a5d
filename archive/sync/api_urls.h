#pragma once

// The URLs a sync asks: the telemetry API's first page of a window, the
// pages the server names next, and the origin (scheme, host, port) that
// every one of them must share with --url's, so that the token never goes
// to another host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::archive {

struct UrlOrigin {
  std::string scheme;  // "http" or "https", in lower case
  std::string host;    // in lower case
  int port = 0;        // the scheme's own where the URL names none
  bool operator==(const UrlOrigin&) const = default;
};

// The origin of an absolute http(s) URL; nothing for any other text, and
// for a URL with a user or password in front of its host, or a control
// byte or space anywhere.
std::optional<UrlOrigin> OriginOf(std::string_view url);

// `base` without its trailing slashes: the one form of --url that the
// URLs asked, the sources named and the sync point's key are made from.
std::string_view BaseWithoutSlashes(std::string_view base);

// Why `base` cannot be the address of a SatNOGS DB (--url), or "" when it
// can: an absolute http(s) URL without user, password, query or fragment.
std::string BaseUrlProblem(std::string_view base);

// `reference` (a Link's or a `next` member's URL, a redirect's Location)
// read against `from`, the URL of the answer that gave it: absolute, or a
// path from the host ("/api/…"), or a query ("?cursor=…"). Nothing for
// another form.
std::optional<std::string> ResolvedUrl(std::string_view from, std::string_view reference);

// BASE/api/telemetry/?satellite=NORAD&start=…&end=…, the times ISO 8601
// UTC to the second ("2021-03-30T09:01:44Z", percent-escaped); `base`
// without its trailing slashes.
std::string TelemetryUrl(std::string_view base, int norad, std::int64_t startMs,
                         std::int64_t endMs);

// "2021-03-30T09:01:44Z" of a time, its milliseconds cut.
std::string IsoUtcSeconds(std::int64_t ms);

// `url` asking for the page after the one its `page` parameter names (the
// first where it names none): page=2, 3, …
std::string NextPageNumberUrl(std::string_view url);

}  // namespace quorvex::archive
