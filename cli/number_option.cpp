#include "cli/number_option.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvex::cli {
namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

CLI::Validator FiniteNumber(double lowest, double highest, const std::string& what) {
  const std::string range = Number(lowest) + " to " + Number(highest);
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && end == text.c_str() + text.size() && errno == 0;
        return number && std::isfinite(value) && value >= lowest && value <= highest
                   ? ""
                   : what + " is a number from " + range;
      },
      range);
}

}  // namespace quorvex::cli
