// The names of archives on a PostgreSQL server and the passwords written in
// them: plain text work, which the command line and the PostgreSQL module
// both link; nothing here needs libpq.

#include "archive/postgres_uri.h"

#include "archive/postgres_archive.h"

namespace quorvex::archive {
namespace {

// The two URI prefixes; neither is a prefix of the other, so at most one can match a name.
constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

}  // namespace

std::vector<std::string> WrittenPasswords(std::string_view uri) {
  std::vector<std::string> found;
  for (const std::string_view scheme : kSchemes) {
    if (uri.substr(0, scheme.size()) != scheme) continue;
    const std::string_view rest = uri.substr(scheme.size());
    const std::size_t authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    // The last '@' ends the user part, so an '@' inside it stays there; the first ':' then splits
    // the name from the password.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view user = authority.substr(0, at);
      if (const std::size_t colon = user.find(':'); colon != std::string_view::npos)
        found.emplace_back(user.substr(colon + 1));
    }
  }
  for (std::size_t at = uri.find("password="); at != std::string_view::npos;
       at = uri.find("password=", at + 1)) {
    // 9 is the length of "password="; with no '&' after it, the value runs to the end of the URI.
    const std::size_t start = at + 9;
    const std::size_t end = uri.find('&', start);
    found.emplace_back(uri.substr(start, end == std::string_view::npos ? end : end - start));
  }
  return found;
}

void ReplaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  // Searching on past the inserted text stops a `what` that occurs inside `with` from matching
  // again without end.
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool IsPostgresArchiveName(std::string_view name) {
  for (const std::string_view scheme : kSchemes)
    if (name.substr(0, scheme.size()) == scheme) return true;
  return false;
}

std::string MaskedArchiveName(std::string_view name) {
  std::string shown(name);
  // A file name is returned unchanged, even one that holds "password=".
  if (!IsPostgresArchiveName(name)) return shown;
  for (const std::string& password : WrittenPasswords(name)) ReplaceAll(shown, password, "***");
  return shown;
}

}  // namespace quorvex::archive
