#pragma once

// Reception times as milliseconds since 1970-01-01 00:00:00 UTC, on the
// proleptic Gregorian calendar, and their texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::loggen {

// Appends `value` (not negative) in decimal, with leading zeros up to `width`.
void AppendDigits(std::string& out, std::int64_t value, int width);

// "YYYY-MM-DD hh:mm:ss.mmm"
std::string FormatUtcTime(std::int64_t milliseconds);

// Reads "YYYY-MM-DD hh:mm:ss" with an optional ".mmm"; nothing for any other
// text or an impossible date.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

}  // namespace quorvex::loggen
