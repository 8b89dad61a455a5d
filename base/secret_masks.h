#pragma once

// Secrets written in the names and messages the program shows (a URL's or
// a connection URI's password, a token) replaced by "***": where they stand
// is each reader's own knowledge; the masking is done here once.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// What stands for a secret in every text the program shows.
inline constexpr std::string_view kSecretMask = "***";

// A secret's bytes in a text: [first, second).
using SecretSpan = std::pair<std::size_t, std::size_t>;

// `text` with each of `spans` (in any order) replaced by "***": an empty
// span is left as it stands, spans that overlap are masked as one, and
// two that only touch each get their own mask.
std::string MaskedSpans(std::string_view text, std::vector<SecretSpan> spans);

// Replaces every occurrence of `secret` in `text` by "***", the search going
// on behind each mask; an empty `secret` changes nothing.
void MaskEvery(std::string& text, std::string_view secret);

}  // namespace quorvex
