#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time_text.h"

namespace quorvex::archive {

// The reception times the archive takes: from 1970-01-01 00:00 UTC up to,
// not including, 2200-01-01 00:00 UTC. A time outside them is a clock or a
// text gone wrong, which would stretch the archive's span over centuries;
// a reader refuses it as bad, after any offset has moved it to UTC.
inline constexpr std::int64_t kFirstReceptionMs = 0;              // 1970-01-01 00:00 UTC
inline constexpr std::int64_t kReceptionEndMs = 7258118400000;    // 2200-01-01 00:00 UTC
inline constexpr const char* kReceptionYears = "the years 1970 to 2199";
constexpr bool IsReceptionTime(std::int64_t ms) {
  return ms >= kFirstReceptionMs && ms < kReceptionEndMs;
}

// A reception time a reader found: `text` read by base's ParseUtcTime, the
// one grammar of typed times, and held to the years above. Nothing when it
// is none, and then `fault` (when given) says why: "no time "…"" or
// "time "…" outside the years 1970 to 2199".
std::optional<std::int64_t> ParseReceptionTime(std::string_view text, std::string* fault = nullptr);

}  // namespace quorvex::archive
