/*
 * Reads the time range and integer parameters of an API query, turning a bad or conflicting value
 * into an error text. Each end of a range comes through ReadTime as a typed time or a millisecond
 * count, and every number through WholeNumber's strict parse.
 */
#include "serve/api/api_ranges.h"

#include <charconv>

#include "archive_records/archive_records.h"
#include "base/utc_time_text.h"

namespace quorvex::serve {
namespace {

std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars takes no '+', space or trailing text and fails on overflow: for "12x" stop lands
  // before end; an empty text is refused outright.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The time of the parameter `text` (typed) or `ms` (milliseconds), as the
// start or the `end` of a range.
bool ReadTime(const Query& query, std::string_view text, std::string_view ms, bool end,
              std::optional<std::int64_t>& time, std::string& error) {
  const std::optional<std::string_view> typed = query.first(text);
  const std::optional<std::string_view> number = query.first(ms);
  if (typed && number) {
    error = "give either " + std::string(text) + " or " + std::string(ms);
    return false;
  }
  if (typed) {
    time = ArchiveQueryTime(*typed, end);
    if (!time) {
      error = std::string(text) + " is no time; times read " + kUtcTimeForms;
      return false;
    }
  } else if (number) {
    time = WholeNumber(*number);
    if (!time) {
      error = std::string(ms) + " is no whole number of milliseconds";
      return false;
    }
  } else {
    // Neither given: no error, and `time` is left untouched for an open end.
    return true;
  }
  if (*time < kEarliestQueryMs || *time > kLatestQueryMs) {
    error = std::string(typed ? text : ms) + " lies outside the years 1970 to 2199";
    return false;
  }
  return true;
}

}  // namespace

RangeRequest ReadRangeRequest(const Query& query) {
  RangeRequest request;
  if (const std::optional<std::string_view> range = query.first("range")) {
    // Any from or to form beside range is refused, not ignored.
    if (query.first("from") || query.first("to") || query.first("fromMs") || query.first("toMs")) {
      request.error = "give either range or from and to";
      return request;
    }
    static constexpr std::pair<std::string_view, NamedRange> kNames[] = {
        {"pass", NamedRange::Pass},
        {"day", NamedRange::Day},
        {"week", NamedRange::Week},
        {"month", NamedRange::Month},
        {"mission", NamedRange::Mission}};
    // Names are distinct, so at most one matches; an unknown name leaves named unchanged and meets
    // the error below.
    for (const auto& [name, named] : kNames)
      if (*range == name) request.named = named;
    if (request.named == NamedRange::None)
      request.error = "range is one of pass, day, week, month and mission";
    return request;
  }
  // After a bad from, to is not read, so the error is the one from gave.
  if (!ReadTime(query, "from", "fromMs", false, request.fromMs, request.error) ||
      !ReadTime(query, "to", "toMs", true, request.toMs, request.error))
    return request;
  // Only when both ends are given; equal ends pass.
  if (request.fromMs && request.toMs && *request.fromMs > *request.toMs)
    request.error = "the range ends before it begins";
  return request;
}

bool ReadIntegerParameter(const Query& query, std::string_view name, std::int64_t least,
                          std::int64_t most, std::int64_t absent, std::int64_t& value,
                          std::string& error) {
  const std::optional<std::string_view> text = query.first(name);
  if (!text) {
    // The default is not held to least and most.
    value = absent;
    return true;
  }
  const std::optional<std::int64_t> number = WholeNumber(*text);
  // A non-number and an out-of-range number share one message: least 1, most 100 and "0" give
  // "NAME is a whole number from 1 to 100".
  if (!number || *number < least || *number > most) {
    error = std::string(name) + " is a whole number from " + std::to_string(least) + " to " +
            std::to_string(most);
    return false;
  }
  value = *number;
  return true;
}

}  // namespace quorvex::serve
