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

// A line of the file that was ignored, and why.
struct LimitProblem {
  int line = 0;  // from 1
  std::string reason;
};

struct LimitsReadResult {
  bool found = false;  // false: no file, so no limits
  LimitTable table;
  std::vector<LimitProblem> problems;
};

// Reads the text of a limits file. Lines end at LF, CR LF or CR; empty lines
// and lines beginning with "#" or ";" are comments. The caption is matched
// without regard to letter case. A line that cannot be used (no "=", an
// unknown caption, not four thresholds, a threshold that is no number,
// thresholds out of order, a caption given twice) is ignored and reported;
// the other lines still apply.
LimitsReadResult ParseLimits(std::string_view text);

// Reads the file at `path`; a missing file gives found = false and no
// problems, an unreadable one a problem at line 0.
LimitsReadResult ReadLimitsFile(const std::string& path);

// One line for a status line: "" without problems, else e.g.
// "limits.ini: 2 lines ignored: line 3 (unknown caption "Foo"), line 7 (…)".
std::string LimitProblemsText(const std::vector<LimitProblem>& problems,
                              std::string_view fileName = kLimitsFileName);

}  // namespace quorvex
