#pragma once

// What the archive's names and the PostgreSQL store both read from a
// connection URI: its scheme, and the passwords written in it, which no
// message may show.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::archive {

// The length of the scheme "postgresql://" or "postgres://" that `name`
// begins with, in any case (a scheme is case-insensitive); 0 when it begins
// with neither.
std::size_t PostgresSchemeLength(std::string_view name);

// `uri` with its scheme in lower case, the only form libpq takes.
std::string WithLowerCaseScheme(std::string_view uri);

// The passwords written in `name`, as written (percent-encoded as they
// stand) and as libpq decodes them: in a URI, the user part's and the
// values of the query's "password" and "sslpassword" keys, whose names are
// decoded before they are compared, in any case; in a "key=value"
// connection string, the values of those keys. Empty values are left out.
std::vector<std::string> WrittenPasswords(std::string_view name);

}  // namespace quorvex::archive
