#include "cli/number_option.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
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

CLI::Validator WholeNumber(std::int64_t lowest, std::int64_t highest, const std::string& what) {
  const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
  return CLI::Validator(
      [=](const std::string& text) -> std::string {
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        return !text.empty() && stop == end && error == std::errc{} && value >= lowest &&
                       value <= highest
                   ? ""
                   : what + " is a whole number from " + range;
      },
      range);
}

}  // namespace quorvex::cli
