#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::archive {

// Reads a UTC time "YYYY-MM-DD hh:mm:ss", with 'T' or a space between date
// and time, up to nine digits of the second behind a point (kept to the
// millisecond, cut), and then nothing, " UTC", "Z" or an offset "+hh:mm"
// (the time is then moved to UTC). Gives milliseconds since 1970-01-01
// 00:00 UTC, or nothing when the text is not such a time of a real date.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// The same with '-' between hours, minutes and seconds, as the names of
// SatNOGS observation files write it: "YYYY-MM-DDThh-mm-ss".
std::optional<std::int64_t> ParseFileNameTime(std::string_view text);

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

// A reception time a reader found: `text` read by ParseUtcTime and held to
// the years above. Nothing when it is none, and then `fault` (when given)
// says why: "no time "…"" or "time "…" outside the years 1970 to 2199".
std::optional<std::int64_t> ParseReceptionTime(std::string_view text, std::string* fault = nullptr);

}  // namespace quorvex::archive
