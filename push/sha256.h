#pragma once

#include <string>
#include <string_view>

namespace quorvex::push {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits (FIPS
// 180-4): how a queue names the token of its destination without keeping it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace quorvex::push
