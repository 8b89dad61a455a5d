#pragma once

// The one grammar of the times people type and the archive's readers find:
// every command's --from and --to, the plot window's fields, Open Archive's
// dialog and the time texts of imported files read times with it, as do
// timestamp frames, whose texts go on behind their time (ParseLeadingUtcTime).
//
//   [blanks] date [sep clock] [blanks zone] [blanks]
//   date   YYYY-MM-DD                 a real date of the years 0000 to 9999
//   sep    ' ' or 'T'
//   clock  hh:mm, hh:mm:ss or hh:mm:ss.f…   (any number of fraction digits;
//          the time is kept to the millisecond, cut, not rounded)
//   zone   "Z" or "UTC" (the time is UTC, as without a zone), or after a clock
//          an offset +hh:mm, +hhmm or +hh (or '-'): the time is moved to UTC
//   blanks spaces and tabs
//
// Hours run 00 to 23 (and an offset's up to 23), minutes and seconds 00 to
// 59; there are no leap seconds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex {

// The grammar's forms as messages name them.
inline constexpr const char* kUtcTimeForms = "YYYY-MM-DD[ hh:mm[:ss[.mmm]]][ UTC|Z|+hh:mm]";

// Milliseconds since 1970-01-01 00:00 UTC of a time in the grammar above;
// nothing for any other text, an impossible date or clock time, or a time
// that an offset moves out of the years 0000 to 9999.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// The same grammar's one form with '-' between hours, minutes and seconds,
// as the names of SatNOGS observation files write it, and nothing else:
// "YYYY-MM-DDThh-mm-ss" (or a blank for 'T').
std::optional<std::int64_t> ParseFileNameTime(std::string_view text);

// The time at the start of a text that goes on after it, as the time texts
// of timestamp frames do ("2024-01-01 12:00:00.123 UTC 437.5 MHz"): the
// grammar's [blanks] date [sep clock], then blanks and the zone "UTC", and
// then anything but an offset ("UTC+02:00" is refused, not read as UTC).
// Nothing for any other text or an impossible date or clock time.
std::optional<std::int64_t> ParseLeadingUtcTime(std::string_view text);

}  // namespace quorvex
