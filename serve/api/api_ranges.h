#pragma once

// The time range a request of the web view's API names: typed times in the
// one grammar (from=, to=), milliseconds (fromMs=, toMs=), a range named by
// the newest record (range=pass|day|week|month|mission), or none (the
// archive's whole span). Times lie within the archive's years, 1970 to 2199.

#include <cstdint>
#include <optional>
#include <string>

#include "serve/http/api_handler.h"

namespace quorvex::serve {

// The first and last millisecond a time may name: 1970-01-01 00:00:00.000
// and 2199-12-31 23:59:59.999 UTC.
inline constexpr std::int64_t kEarliestQueryMs = 0;
inline constexpr std::int64_t kLatestQueryMs = 7258118400000 - 1;

enum class NamedRange { None, Pass, Day, Week, Month, Mission };

struct RangeRequest {
  std::optional<std::int64_t> fromMs, toMs;  // nothing: the archive's end
  NamedRange named = NamedRange::None;
  std::string error;  // why the request is refused; "" when it is not
};

// Reads the range parameters of `query`.
RangeRequest ReadRangeRequest(const Query& query);

// An integer parameter `name` of `query` within [least, most], or `absent`
// where the query has none; false with `error` set when it is no such
// integer.
bool ReadIntegerParameter(const Query& query, std::string_view name, std::int64_t least,
                          std::int64_t most, std::int64_t absent, std::int64_t& value,
                          std::string& error);

}  // namespace quorvex::serve
