/*
 * Parses endpoint URLs by character positions and derives the forms the push code needs from them:
 * a write URL with millisecond precision, a masked URL for display, a set of secrets to hide in
 * any text, and a queue destination that names the endpoint without its secrets. Split finds the
 * user info, query and fragment, and QueryArguments cuts the query into names and value spans; the
 * URL functions work on those positions. The user info, the query values of p, u, password and
 * token, and the separate token are handled as secrets.
 */
#include "push/endpoint.h"

#include <algorithm>
#include <vector>

#include "base/percent_escapes.h"
#include "base/secret_masks.h"
#include "push/sha256.h"

namespace quorvex::push {
namespace {

struct UrlParts {
  std::size_t authorityStart = 0;  // behind "://"
  std::size_t userInfoEnd = 0;     // at "@", or authorityStart when there is none
  std::size_t queryStart = std::string_view::npos;  // at "?"
  std::size_t end = 0;             // at "#" or the end
};

UrlParts Split(std::string_view url) {
  UrlParts parts;
  const std::size_t scheme = url.find("://");
  parts.authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  parts.end = std::min(url.find('#'), url.size());
  const std::size_t authorityEnd =
      std::min(url.find_first_of("/?#", parts.authorityStart), url.size());
  const std::size_t at = url.substr(0, authorityEnd).rfind('@');
  parts.userInfoEnd =
      at != std::string_view::npos && at >= parts.authorityStart ? at : parts.authorityStart;
  const std::size_t question = url.find('?', authorityEnd);
  if (question < parts.end) parts.queryStart = question;
  return parts;
}

bool IsSecretArgument(std::string_view name) {
  return name == "p" || name == "u" || name == "password" || name == "token";
}

// The query arguments of `url` as (name, value start, value end).
struct Argument {
  std::string_view name;
  std::size_t valueStart, valueEnd;
};
// Arguments run up to end, so "?db=x&flag" gives db with value "x" and flag with an empty value at
// its own end. A lone "?" gives one argument with an empty name.
std::vector<Argument> QueryArguments(std::string_view url, const UrlParts& parts) {
  std::vector<Argument> arguments;
  if (parts.queryStart == std::string_view::npos) return arguments;
  std::size_t at = parts.queryStart + 1;
  while (at <= parts.end) {
    std::size_t next = std::min(url.find('&', at), parts.end);
    const std::size_t equals = url.find('=', at);
    if (equals < next)
      arguments.push_back({url.substr(at, equals - at), equals + 1, next});
    else
      arguments.push_back({url.substr(at, next - at), next, next});
    at = next + 1;
  }
  return arguments;
}

// Standard alphabet with '=' padding: "pw" packs into 0x707700, whose 6-bit groups 28, 7, 28 give
// "cHc", and one '=' follows.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j)
      text += j <= n ? kDigits[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return text;
}

bool SameLetters(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lowerWord[i]) return false;
  }
  return true;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `text` with the word behind each authentication scheme's name ("Basic
// dXNlcjpwdw==", "Bearer …", "Token …") as "***".
std::string WithoutSchemeCredentials(std::string text) {
  // A scheme name matches only at a word boundary, in any case, and must be followed by blanks.
  // The credential then runs to the next blank, control byte, '"', ',' or DEL: "Bearer abc, x"
  // becomes "Bearer ***, x". A credential already "***" is skipped, and the scan resumes past the
  // mask.
  static constexpr std::string_view kSchemes[] = {"basic", "bearer", "token"};
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && IsWordByte(text[at - 1])) continue;
    for (const std::string_view scheme : kSchemes) {
      const std::size_t end = at + scheme.size();
      if (end >= text.size() || !SameLetters(std::string_view(text).substr(at, scheme.size()), scheme))
        continue;
      if (text[end] != ' ' && text[end] != '\t') continue;
      std::size_t start = end;
      while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
      std::size_t stop = start;
      while (stop < text.size() && static_cast<unsigned char>(text[stop]) > ' ' &&
             text[stop] != '"' && text[stop] != ',' && text[stop] != 0x7F)
        ++stop;
      if (stop == start || text.compare(start, stop - start, "***") == 0) continue;
      text.replace(start, stop - start, "***");
      at = start + 2;
      break;
    }
  }
  return text;
}

}  // namespace

// Only 400, 413 and 422 count as a rejected batch; every status outside 2xx besides those, 401 and
// 5xx included, is retried.
PostOutcome::Kind OutcomeOfStatus(long status) {
  if (status >= 200 && status < 300) return PostOutcome::Sent;
  if (status == 400 || status == 413 || status == 422) return PostOutcome::Rejected;
  return PostOutcome::Retry;
}

bool WriteUrl(const std::string& url, std::string& withPrecision, std::string& error) {
  const bool http = url.rfind("http://", 0) == 0;
  const bool https = url.rfind("https://", 0) == 0;
  if (!http && !https) {
    error = "the URL must begin with http:// or https://";
    return false;
  }
  const UrlParts parts = Split(url);
  const std::size_t hostEnd = std::min(url.find_first_of("/?#", parts.authorityStart), url.size());
  const std::size_t hostStart =
      parts.userInfoEnd == parts.authorityStart ? parts.authorityStart : parts.userInfoEnd + 1;
  if (hostEnd <= hostStart) {
    error = "the URL names no host";
    return false;
  }
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      error = "the URL holds a blank or control character";
      return false;
    }
  }
  for (const Argument& argument : QueryArguments(url, parts)) {
    if (argument.name != "precision") continue;
    if (std::string_view(url).substr(argument.valueStart,
                                     argument.valueEnd - argument.valueStart) != "ms") {
      error = "the times are sent in milliseconds; leave precision out of the URL";
      return false;
    }
    withPrecision = url.substr(0, parts.end);
    return true;
  }
  withPrecision = url.substr(0, parts.end);
  withPrecision.append(parts.queryStart == std::string::npos ? "?" : "&");
  withPrecision.append("precision=ms");
  return true;
}

std::string MaskedUrl(std::string_view url) {
  const UrlParts parts = Split(url);
  // The user-info span is empty when the URL has none.
  std::vector<SecretSpan> secrets = {{parts.authorityStart, parts.userInfoEnd}};
  for (const Argument& argument : QueryArguments(url, parts))
    if (IsSecretArgument(argument.name))
      secrets.emplace_back(argument.valueStart, argument.valueEnd);
  return MaskedSpans(url, std::move(secrets));
}

std::string WithoutSecrets(std::string text, std::string_view url) {
  return EndpointSecrets(url, {}).hidden(std::move(text));
}

EndpointSecrets::EndpointSecrets(std::string_view url, std::string_view token) {
  const UrlParts parts = Split(url);
  // Each secret is kept both as written and percent-decoded, since either form may turn up in a
  // message; empty forms are left out. The user name alone is not added.
  const auto add = [this](std::string_view secret) {
    for (const std::string& form : {std::string(secret), PercentDecoded(secret)})
      if (!form.empty()) secrets_.push_back(form);
  };
  const std::string_view userInfo =
      url.substr(parts.authorityStart, parts.userInfoEnd - parts.authorityStart);
  if (!userInfo.empty()) {
    add(userInfo);
    const std::size_t colon = userInfo.find(':');
    const std::string_view user = userInfo.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1);
    add(password);
    // What Basic authentication sends: the decoded pair in base64.
    secrets_.push_back(Base64(PercentDecoded(user) + ":" + PercentDecoded(password)));
    secrets_.push_back(Base64(std::string(userInfo)));
  }
  for (const Argument& argument : QueryArguments(url, parts))
    if (IsSecretArgument(argument.name))
      add(url.substr(argument.valueStart, argument.valueEnd - argument.valueStart));
  add(token);
  // Longest first, so a secret that holds a shorter one is masked whole before the shorter one
  // could split it.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string EndpointSecrets::hidden(std::string text) const {
  for (const std::string& secret : secrets_) MaskEvery(text, secret);
  return WithoutSchemeCredentials(std::move(text));
}

std::string AnswerMessage(long status, std::string_view answer, const EndpointSecrets& secrets) {
  // The secrets are hidden in the whole line before it is cut, so that the
  // cut leaves no beginning of one.
  std::string line = secrets.hidden(std::string(answer.substr(0, answer.find('\n'))));
  // The cut to kAnswerQuoted comes after masking, and control bytes become '?'. Status 400 with
  // "bad db\nmore" gives "HTTP status 400: bad db", and an empty answer gives just "HTTP status
  // 400".
  if (line.size() > kAnswerQuoted) line.resize(kAnswerQuoted);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F) c = '?';
  std::string message = "HTTP status " + std::to_string(status);
  if (!line.empty()) message += ": " + line;
  return message;
}

std::string QueueDestination(std::string_view url, std::string_view token) {
  // A user name stands for itself in the query (u=) and in front of the
  // host, where some write a token instead; both are kept as digests too.
  const auto digest = [](std::string_view value) { return "sha256:" + Sha256Hex(value); };
  const UrlParts parts = Split(url);
  std::string destination(url.substr(0, parts.authorityStart));
  if (parts.userInfoEnd != parts.authorityStart) {
    const std::string_view userInfo =
        url.substr(parts.authorityStart, parts.userInfoEnd - parts.authorityStart);
    destination.append(digest(userInfo.substr(0, userInfo.find(':'))));
  }
  std::size_t copied = parts.userInfoEnd;
  for (const Argument& argument : QueryArguments(url, parts)) {
    if (!IsSecretArgument(argument.name)) continue;
    destination.append(url.substr(copied, argument.valueStart - copied));
    // A password is no part of the identity: it may change.
    if (argument.name == "u" || argument.name == "token")
      destination.append(
          digest(url.substr(argument.valueStart, argument.valueEnd - argument.valueStart)));
    copied = argument.valueEnd;
  }
  destination.append(url.substr(copied));
  if (!token.empty()) destination.append(" token-sha256=" + Sha256Hex(token));
  return destination;
}

std::string ShownDestination(std::string_view destination) {
  const std::size_t blank = destination.find(' ');
  std::string shown = MaskedUrl(destination.substr(0, blank));
  constexpr std::string_view kToken = " token-sha256=";
  // The URL part is masked again, and only the first 8 hex digits of the token's digest are shown,
  // as "(token abcd1234…)".
  if (blank != std::string_view::npos && destination.substr(blank, kToken.size()) == kToken)
    shown += " (token " + std::string(destination.substr(blank + kToken.size(), 8)) + "…)";
  return shown;
}

}  // namespace quorvex::push
