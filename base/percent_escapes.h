#pragma once

// The %XX escapes of URIs (RFC 3986), as the network libraries and database
// drivers the program talks to read and write them.

#include <string>
#include <string_view>

namespace quorvex {

// `text` with its %XX escapes (hex digits of either case) decoded; a broken
// escape ("%4", "%zz") is left as it stands.
std::string PercentDecoded(std::string_view text);

// `text` with every byte but the unreserved ones (letters, digits, "-._~")
// written as %XX with upper-case digits, the slashes too, so that nothing
// in it reads as a URI's authority, path separator, query or fragment.
std::string PercentEncoded(std::string_view text);

}  // namespace quorvex
