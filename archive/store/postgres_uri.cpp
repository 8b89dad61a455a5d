// The names of archives on a PostgreSQL server and the passwords written in
// them: plain text work, which the command line and the PostgreSQL module
// both link; nothing here needs libpq.

#include "archive/store/postgres_uri.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "archive/store/archive_by_name.h"
#include "base/percent_escapes.h"
#include "base/secret_masks.h"

namespace quorvex::archive {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// A byte range of a name: [start, end).
using Span = SecretSpan;

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// The keys whose values are secrets (libpq's keywords are lower case; any
// case is masked, as a message may quote a key libpq refused).
bool IsSecretKey(std::string_view key) {
  return EqualsIgnoringCase(key, "password") || EqualsIgnoringCase(key, "sslpassword");
}

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Where the passwords stand in a URI. libpq reads the user part up to the
// first "@" before any "/", and the password in it behind the first ":".
// Here the user part ends at the last "@" before the first "/" or before
// the first "?", whichever is later, so that a password holding "/", "?"
// or "@" is masked whole: more is masked rather than less.
std::vector<Span> UriSecrets(std::string_view uri, std::size_t schemeLength) {
  std::vector<Span> spans;
  auto lastAtBefore = [&](char end) {
    const std::size_t at = uri.substr(0, uri.find(end, schemeLength)).rfind('@');
    return at != std::string_view::npos && at >= schemeLength ? at : std::string_view::npos;
  };
  const std::size_t beforeSlash = lastAtBefore('/'), beforeQuestion = lastAtBefore('?');
  const std::size_t at = beforeSlash == std::string_view::npos ? beforeQuestion
                         : beforeQuestion == std::string_view::npos
                             ? beforeSlash
                             : std::max(beforeSlash, beforeQuestion);
  std::size_t queryFrom = schemeLength;
  if (at != std::string_view::npos && at >= schemeLength) {
    const std::size_t colon = uri.find(':', schemeLength);
    if (colon < at) spans.emplace_back(colon + 1, at);
    queryFrom = at + 1;
  }
  // The query is read from its first "?" behind the user part and from the
  // first "?" of all, as either may be where a reader of the name sees it
  // begin.
  for (const std::size_t question : {uri.find('?', queryFrom), uri.find('?', schemeLength)}) {
    if (question == std::string_view::npos) continue;
    for (std::size_t start = question + 1; start <= uri.size();) {
      const std::size_t end = std::min(uri.find('&', start), uri.size());
      const std::size_t equals = uri.find('=', start);
      if (equals < end && IsSecretKey(PercentDecoded(uri.substr(start, equals - start))))
        spans.emplace_back(equals + 1, end);
      start = end + 1;
    }
  }
  return spans;
}

// Where the passwords stand in a "key=value …" connection string: a value
// is a run of non-blanks or a quoted text in which \' and \\ stand for
// themselves.
std::vector<Span> ConninfoSecrets(std::string_view text) {
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t keyStart = i;
    while (i < text.size() && text[i] != '=' && !IsBlank(text[i])) ++i;
    const std::string_view key = text.substr(keyStart, i - keyStart);
    while (i < text.size() && IsBlank(text[i])) ++i;
    // A word that is no key=value pair: the next word is read as a key.
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t valueStart = i;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !IsBlank(text[i])) ++i;
    }
    if (IsSecretKey(key) && i > valueStart) spans.emplace_back(valueStart, i);
  }
  return spans;
}

std::vector<Span> SecretSpans(std::string_view name) {
  if (const std::size_t scheme = PostgresSchemeLength(name); scheme != 0)
    return UriSecrets(name, scheme);
  // Not a server's name; a connection string typed in its place is still
  // shown without its password.
  return ConninfoSecrets(name);
}

}  // namespace

std::size_t PostgresSchemeLength(std::string_view name) {
  for (const std::string_view scheme : kSchemes)
    if (name.size() >= scheme.size() && EqualsIgnoringCase(name.substr(0, scheme.size()), scheme))
      return scheme.size();
  return 0;
}

std::string WithLowerCaseScheme(std::string_view uri) {
  std::string lowered(uri);
  std::transform(lowered.begin(),
                 lowered.begin() + static_cast<std::ptrdiff_t>(PostgresSchemeLength(uri)),
                 lowered.begin(), Lower);
  return lowered;
}

std::vector<std::string> WrittenPasswords(std::string_view name) {
  std::vector<std::string> found;
  for (const auto& [start, end] : SecretSpans(name)) {
    if (end <= start) continue;
    const std::string_view written = name.substr(start, end - start);
    found.emplace_back(written);
    if (std::string decoded = PercentDecoded(written); decoded != written && !decoded.empty())
      found.push_back(std::move(decoded));
  }
  return found;
}

bool IsPostgresArchiveName(std::string_view name) {
  return PostgresSchemeLength(name) != 0;
}

std::string MaskedArchiveName(std::string_view name) {
  return MaskedSpans(name, SecretSpans(name));
}

}  // namespace quorvex::archive
