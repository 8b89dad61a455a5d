#pragma once

// Reception times in tests, written as the program shows them.

#include <ostream>
#include <string>
#include <string_view>

#include "decoder/reception_time.h"

namespace quorvex {

// A time equals the text the writers write for it.
inline bool operator==(const ReceptionTime& time, std::string_view text) {
  return FormatReceptionTime(time) == text;
}

inline void PrintTo(const ReceptionTime& time, std::ostream* out) {
  *out << '"' << FormatReceptionTime(time) << '"';
  if (!time.text.empty()) *out << " (kept text, " << (time.ms ? std::to_string(*time.ms) : "no") << " ms)";
}

namespace testsupport {

// The time a timestamp frame with this time text gives.
inline ReceptionTime TimeOf(std::string_view text) { return ReceptionTimeOfText(text); }

}  // namespace testsupport
}  // namespace quorvex
