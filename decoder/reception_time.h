#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvex {

// Reception times as the program shows and writes them everywhere:
// "YYYY-MM-DD HH:MM:SS.mmm UTC".

// The text of a time given in milliseconds since 1970-01-01 00:00 UTC.
std::string FormatReceptionTime(std::int64_t millisecondsSinceEpoch);

// The computer's UTC clock now, in milliseconds since 1970-01-01 00:00 UTC.
std::int64_t UtcClockMilliseconds();

// Earliest and latest times that a binary timestamp frame may carry: the
// years 1990 to 2100, both included.
inline constexpr std::int64_t kBinaryTimestampFirst = 631152000000;  // 1990-01-01, ms
inline constexpr std::int64_t kBinaryTimestampEnd = 4133980800000;   // 2101-01-01, ms

// gr-satellites and SatNOGS flowgraphs mark the reception time with a frame
// of exactly 9 bytes: command byte 9, then the milliseconds since 1970 as a
// big-endian 64-bit count. Gives the reception time text of such a frame, or
// nothing when `frame` is not one or its time lies outside 1990 to 2100.
std::optional<std::string> BinaryTimestampText(std::span<const std::uint8_t> frame);

}  // namespace quorvex
