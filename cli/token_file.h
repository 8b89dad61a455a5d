#pragma once

#include <cstddef>
#include <string>

namespace quorvex::cli {

// Most bytes of a token file that are read; its first line is the token,
// so no token is longer.
inline constexpr std::size_t kTokenFileLimit = 4096;

// The token of --token-file (its first line, blanks around it dropped) or,
// without one, of the environment variable `variable`; "" for none. False
// after saying why it cannot be used: a file that cannot be read or holds
// no token, a token with a space, control byte or other byte outside
// printable ASCII, which could end the header it goes in or add another.
// No message shows the token.
bool ReadToken(const std::string& file, const char* variable, std::string& token);

}  // namespace quorvex::cli
