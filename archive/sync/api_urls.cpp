/*
 * Builds and checks the http(s) URLs a sync requests. OriginOf splits an absolute URL into a
 * lower-cased scheme and host and a port, using the scheme's default port when the URL names none.
 * BaseUrlProblem and ResolvedUrl use it to turn away any other form. A resolved reference is
 * therefore either an absolute URL whose origin parses, or the prefix of `from` joined to a host
 * path or a query. TelemetryUrl builds a window's first page from the slash-trimmed base, and
 * NextPageNumberUrl raises or adds its `page` parameter.
 */
#include "archive/sync/api_urls.h"

#include <charconv>

#include "base/percent_escapes.h"
#include "base/utc_calendar.h"

namespace quorvex::archive {
namespace {

// Only ASCII letters change; bytes of 0x80 and above stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool HasControlOrSpace(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  return false;
}

// Where the authority of an absolute URL ends: its path, query or fragment.
std::size_t AuthorityEnd(std::string_view url, std::size_t from) {
  const std::size_t end = url.find_first_of("/?#", from);
  return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

std::optional<UrlOrigin> OriginOf(std::string_view url) {
  if (HasControlOrSpace(url)) return std::nullopt;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = Lower(url.substr(0, colon));
  if (origin.scheme == "http") {
    origin.port = 80;
  } else if (origin.scheme == "https") {
    origin.port = 443;
  } else {
    return std::nullopt;
  }
  const std::size_t start = colon + 3;
  const std::string_view authority = url.substr(start, AuthorityEnd(url, start) - start);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // [v6 address]:port
  const std::size_t bracket = authority.rfind(']');
  // Only a colon after the last ']' starts a port, so "[::1]:8080" gives host "[::1]" and port
  // 8080, while "[::1]" keeps the default port.
  const std::size_t portColon = authority.rfind(':');
  if (portColon != std::string_view::npos &&
      (bracket == std::string_view::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    const std::string_view digits = authority.substr(portColon + 1);
    // "host:" with nothing after the colon keeps the scheme's default port.
    if (!digits.empty()) {
      int port = 0;
      // from_chars takes a minus sign but no plus sign. The range test turns away negatives and
      // zero, and the end test turns away trailing text such as "80a".
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size() || port <= 0 ||
          port > 65535)
        return std::nullopt;
      origin.port = port;
    }
  }
  if (host.empty()) return std::nullopt;
  origin.host = Lower(host);
  return origin;
}

std::string BaseUrlProblem(std::string_view base) {
  const std::string problem = "the SatNOGS DB's address is an http:// or https:// URL";
  if (HasControlOrSpace(base)) return problem + " without spaces or control bytes";
  const std::size_t colon = base.find("://");
  // When the URL cannot be parsed, this looks for an '@' in the authority so it can give the more
  // specific message.
  if (colon == std::string_view::npos || !OriginOf(base)) {
    const std::size_t start = colon == std::string_view::npos ? 0 : colon + 3;
    if (colon != std::string_view::npos &&
        base.substr(start, AuthorityEnd(base, start) - start).find('@') != std::string_view::npos)
      return problem + " without a user or password (the token goes in --token-file)";
    return problem;
  }
  // This runs only once OriginOf has accepted the URL, and it searches the whole string.
  if (base.find_first_of("?#") != std::string_view::npos)
    return problem + " without a query or fragment";
  return "";
}

std::optional<std::string> ResolvedUrl(std::string_view from, std::string_view reference) {
  // Any "://" makes the reference absolute, even inside its query, and then its origin must parse.
  if (reference.find("://") != std::string_view::npos) {
    if (!OriginOf(reference)) return std::nullopt;
    return std::string(reference);
  }
  if (HasControlOrSpace(reference) || reference.empty()) return std::nullopt;
  const std::size_t colon = from.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t pathStart = AuthorityEnd(from, colon + 3);
  if (reference.front() == '/') {
    // "//host/…" names another authority: only absolute URLs may.
    if (reference.size() > 1 && reference[1] == '/') return std::nullopt;
    return std::string(from.substr(0, pathStart)) + std::string(reference);
  }
  if (reference.front() == '?') {
    const std::size_t queryStart = from.find_first_of("?#", pathStart);
    return std::string(from.substr(0, queryStart)) + std::string(reference);
  }
  // Relative paths such as "next/" and fragment-only references are refused.
  return std::nullopt;
}

std::string IsoUtcSeconds(std::int64_t ms) {
  std::string text = FormatUtcMilliseconds(ms, 0);
  // Index 10 follows the ten-character date, so the separator there becomes 'T'.
  text[10] = 'T';
  return text + "Z";
}

std::string_view BaseWithoutSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

std::string TelemetryUrl(std::string_view base, int norad, std::int64_t startMs,
                         std::int64_t endMs) {
  // The times contain ':', which PercentEncoded escapes inside the query.
  return std::string(BaseWithoutSlashes(base)) + "/api/telemetry/?satellite=" + std::to_string(norad) +
         "&start=" + PercentEncoded(IsoUtcSeconds(startMs)) +
         "&end=" + PercentEncoded(IsoUtcSeconds(endMs));
}

std::string NextPageNumberUrl(std::string_view url) {
  const std::size_t query = url.find('?');
  const std::string_view fragmentless = url.substr(0, url.find('#'));
  // With no query, any fragment is dropped and "?page=2" is appended.
  if (query == std::string_view::npos) return std::string(fragmentless) + "?page=2";
  // Checks the text just after '?' and after each '&', so "…&page=3&x" becomes "…&page=4&x", while
  // "pages=3" does not match.
  for (std::size_t at = query; at < fragmentless.size() && at != std::string_view::npos;
       at = fragmentless.find('&', at + 1)) {
    if (fragmentless.substr(at + 1, 5) != "page=") continue;
    const std::size_t digits = at + 6;
    std::size_t end = fragmentless.find('&', digits);
    if (end == std::string_view::npos) end = fragmentless.size();
    std::uint64_t page = 0;
    const auto [stop, error] = std::from_chars(fragmentless.data() + digits,
                                               fragmentless.data() + end, page);
    // An unparsable value, or one at UINT64_MAX, ends the search, and the function appends
    // "&page=2".
    if (error != std::errc() || stop != fragmentless.data() + end || page == UINT64_MAX) break;
    return std::string(fragmentless.substr(0, digits)) + std::to_string(page + 1) +
           std::string(fragmentless.substr(end));
  }
  return std::string(fragmentless) + "&page=2";
}

}  // namespace quorvex::archive
