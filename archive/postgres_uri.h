#pragma once

// What the archive's names and the PostgreSQL store both read from a
// connection URI: the passwords written in it, which no message may show.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::archive {

// The password as written in a URI's user part or "password=" parameter
// (percent-encoded as it stands); "" when there is none.
std::vector<std::string> WrittenPasswords(std::string_view uri);

// Replaces every `what` in `text` by `with`; an empty `what` changes nothing.
void ReplaceAll(std::string& text, const std::string& what, std::string_view with);

}  // namespace quorvex::archive
