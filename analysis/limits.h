#pragma once

// The operator's limits of the parameters, from the optional file limits.ini
// beside conf.ini. One line per parameter:
//
//   Battery Volt = 6.6 7.0 8.3 8.5
//
// the caption, "=", then four thresholds: red-low, yellow-low, yellow-high,
// red-high, each a number or "-" where the operator sets none. A value equal
// to a threshold is still within it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/parameter_catalogue.h"
#include "decoder/text_file.h"

namespace quorvex {

inline constexpr char kLimitsFileName[] = "limits.ini";

enum class LimitState { Ok, Yellow, Red };

// "ok", "yellow" or "red".
std::string_view LimitStateName(LimitState state);

struct ParameterLimits {
  std::optional<double> redLow;
  std::optional<double> yellowLow;
  std::optional<double> yellowHigh;
  std::optional<double> redHigh;

  bool any() const { return redLow || yellowLow || yellowHigh || redHigh; }
  LimitState classify(double value) const;
};

class LimitTable {
 public:
  const ParameterLimits& at(int index) const { return parameters_[static_cast<std::size_t>(index)]; }
  ParameterLimits& at(int index) { return parameters_[static_cast<std::size_t>(index)]; }
  bool empty() const;
  // Ok for a parameter without limits.
  LimitState classify(int index, double value) const { return at(index).classify(value); }
  std::array<LimitState, kParameterCount> classify(
      const std::array<double, kParameterCount>& values) const;

 private:
  std::array<ParameterLimits, kParameterCount> parameters_{};
};

struct LimitsReadResult {
  bool found = false;  // false: no file, so no limits
  std::string error;   // why the file could not be read; "" when it was
  LimitTable table;
  IgnoredLines ignored;  // lines that could not be used
  bool cutShort = false;  // the file was longer than a limits file can be
};

// Reads the text of a limits file. A UTF-8 byte-order mark is skipped; lines
// end at LF, CR LF or CR; empty lines and lines beginning with "#" or ";"
// are comments. The caption is matched without regard to letter case. A
// line that cannot be used (no "=", an unknown caption, not four
// thresholds, a threshold that is no number, thresholds out of order, a
// caption given twice) is ignored and counted; the other lines still apply.
// Reasons show the file's bytes escaped and cut short.
LimitsReadResult ParseLimits(std::string_view text);

// Reads the file at `path` as ReadSmallTextFile does (a regular file only,
// at most kSmallTextFileLimit bytes); a missing file gives found = false.
LimitsReadResult ReadLimitsFile(const std::string& path);

// One line for a status line or an error message: "" when the file was read
// and every line used; else why it could not be read ("limits.ini: Is a
// directory"), or the lines ignored ("limits.ini: 2 lines ignored: line 3
// (unknown caption "Foo"), line 7 (…)").
std::string LimitProblemsText(const LimitsReadResult& limits,
                              std::string_view fileName = kLimitsFileName);

}  // namespace quorvex
