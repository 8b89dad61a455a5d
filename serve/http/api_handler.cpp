/*
 * Looks up the decoded parameters linearly, in request order. The views returned point into the
 * Query, which must outlive them.
 */
#include "serve/http/api_handler.h"

namespace quorvex::serve {

std::optional<std::string_view> Query::first(std::string_view name) const {
  for (const auto& [key, value] : parameters)
    if (key == name) return value;
  return std::nullopt;
}

std::vector<std::string_view> Query::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : parameters)
    if (key == name) values.push_back(value);
  return values;
}

}  // namespace quorvex::serve
