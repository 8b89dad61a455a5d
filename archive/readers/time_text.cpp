/*
 * Reads a time with base's ParseUtcTime and keeps it only within the archive's reception years,
 * writing the reason into the caller's fault text otherwise.
 */
#include "archive/readers/time_text.h"

#include "decoder/visible_text.h"

namespace quorvex::archive {

std::optional<std::int64_t> ParseReceptionTime(std::string_view text, std::string* fault) {
  const std::optional<std::int64_t> time = ParseUtcTime(text);
  if (time && IsReceptionTime(*time)) return time;
  // `fault` is written only on failure and when given; a returned time leaves it untouched.
  if (fault != nullptr)
    *fault = time ? "time " + QuotedExcerpt(text) + " outside " + kReceptionYears
                  : "no time " + QuotedExcerpt(text);
  return std::nullopt;
}

}  // namespace quorvex::archive
