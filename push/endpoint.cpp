#include "push/endpoint.h"

#include <vector>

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

}  // namespace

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
  std::string masked(url.substr(0, parts.authorityStart));
  if (parts.userInfoEnd != parts.authorityStart) masked.append("***");
  std::size_t copied = parts.userInfoEnd;
  for (const Argument& argument : QueryArguments(url, parts)) {
    if (!IsSecretArgument(argument.name) || argument.valueStart == argument.valueEnd) continue;
    masked.append(url.substr(copied, argument.valueStart - copied));
    masked.append("***");
    copied = argument.valueEnd;
  }
  masked.append(url.substr(copied));
  return masked;
}

std::string WithoutSecrets(std::string text, std::string_view url) {
  const UrlParts parts = Split(url);
  std::vector<std::string_view> secrets;
  const std::string_view userInfo =
      url.substr(parts.authorityStart, parts.userInfoEnd - parts.authorityStart);
  if (!userInfo.empty()) {
    secrets.push_back(userInfo);
    const std::size_t colon = userInfo.find(':');
    if (colon != std::string_view::npos) secrets.push_back(userInfo.substr(colon + 1));
  }
  for (const Argument& argument : QueryArguments(url, parts))
    if (IsSecretArgument(argument.name))
      secrets.push_back(url.substr(argument.valueStart, argument.valueEnd - argument.valueStart));
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace quorvex::push
