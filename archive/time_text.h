#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace quorvex::archive
