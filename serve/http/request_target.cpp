/*
 * Splits and decodes request targets, picks API names and bearer tokens out of requests, compares
 * tokens and cleans download names. Every function is pure string work on its arguments. The views
 * it returns point into the caller's text and live only as long as that text.
 */
#include "serve/http/request_target.h"

#include <algorithm>
#include <cstddef>

#include "base/percent_escapes.h"

namespace quorvex::serve {

namespace {

// Plus signs become spaces before percent decoding, so "a+b%2Bc" decodes to "a b+c" and an escaped
// plus stays a plus.
std::string FormDecoded(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return PercentDecoded(spaced);
}

// ASCII only, so the result does not depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

RequestTarget SplitRequestTarget(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

Query ParseQuery(std::string_view query) {
  Query parsed;
  while (!query.empty()) {
    // find gives npos for the last pair, and min clamps that to the end. The prefix removed is
    // clamped as well, so taking the last pair leaves the query empty.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    // Only the first "=" splits: "k=a=b" gives key "k" and value "a=b".
    if (equals == std::string_view::npos)
      parsed.parameters.emplace_back(FormDecoded(pair), std::string());
    else
      parsed.parameters.emplace_back(FormDecoded(pair.substr(0, equals)),
                                     FormDecoded(pair.substr(equals + 1)));
  }
  return parsed;
}

std::string_view ApiName(std::string_view path) {
  constexpr std::string_view kApi = "/api/";
  // "/api/" alone, "/api/Now" and "/api/a/b" all give an empty name, because uppercase letters and
  // slashes are outside the allowed set.
  if (!path.starts_with(kApi) || path.size() == kApi.size()) return {};
  const std::string_view name = path.substr(kApi.size());
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || c == '.')) return {};
  return name;
}

std::string_view BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // A header of seven bytes or fewer, "Bearer " included, has no room for a token.
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (LowerAscii(authorization[i]) != kScheme[i]) return {};
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  return token;
}

bool SameToken(std::string_view given, std::string_view token) {
  if (token.empty()) return false;
  // Different lengths count as a mismatch from the start, yet the loop still runs over all of
  // `given`. The modulo keeps indexing inside `token` when `given` is longer. The empty token
  // refused above keeps the modulo from dividing by zero.
  unsigned difference = given.size() != token.size() ? 1U : 0U;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(token[i % token.size()]);
  return difference == 0;
}

std::string SafeFileName(std::string_view name) {
  std::string safe;
  for (const char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    safe.push_back(kept ? c : '_');
  }
  // Each byte outside the kept set becomes one "_", including every byte of a multi-byte UTF-8
  // letter. An empty name gives "download".
  return safe.empty() ? "download" : safe;
}

}  // namespace quorvex::serve
