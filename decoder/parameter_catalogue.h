#pragma once

#include <array>
#include <string_view>

namespace quorvex {

inline constexpr int kParameterCount = 41;

enum class DisplayFormat {
  General,     // shortest text of up to 15 significant digits
  OneDecimal,  // fixed "0.0"
};

struct ParameterInfo {
  int index;
  std::string_view caption;
  std::string_view unit;  // "" for parameters without a unit
  DisplayFormat displayFormat;
};

// The 41 housekeeping parameters, by index. Every caption and unit that the
// program shows or writes is read from this table.
class ParameterCatalogue {
 public:
  static const std::array<ParameterInfo, kParameterCount>& rows();
  static const ParameterInfo& at(int index);
  static std::string_view caption(int index) { return at(index).caption; }
  static std::string_view unit(int index) { return at(index).unit; }
  static DisplayFormat displayFormat(int index) { return at(index).displayFormat; }
};

}  // namespace quorvex
