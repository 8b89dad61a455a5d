// Feeds arbitrary query strings to what the web view reads of a request:
// the range parameters and the whole numbers of its answers, and the pixel
// columns of a plot. Any query is read without a fault; a range taken lies
// within the archive's years and never ends before it begins; a plot's
// columns are at most its width and hold both ends of its range.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "serve/api/api_ranges.h"
#include "serve/api/plot_reduction.h"

namespace {

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "serve_query_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                           \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (false)

using quorvex::serve::Query;

// "a=1&b=2" split as the server hands it over (already decoded).
Query QueryOf(std::string_view text) {
  Query query;
  while (!text.empty()) {
    const std::string_view pair = text.substr(0, text.find('&'));
    text.remove_prefix(pair.size() < text.size() ? pair.size() + 1 : text.size());
    const std::size_t equals = pair.find('=');
    query.parameters.emplace_back(
        std::string(pair.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1)));
  }
  return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Query query = QueryOf({reinterpret_cast<const char*>(data), size});
  const quorvex::serve::RangeRequest range = quorvex::serve::ReadRangeRequest(query);
  if (range.error.empty()) {
    for (const auto& time : {range.fromMs, range.toMs})
      FUZZ_CHECK(!time || (*time >= quorvex::serve::kEarliestQueryMs &&
                           *time <= quorvex::serve::kLatestQueryMs));
    FUZZ_CHECK(!range.fromMs || !range.toMs || *range.fromMs <= *range.toMs);
  }
  std::int64_t width = 0;
  std::string error;
  if (quorvex::serve::ReadIntegerParameter(query, "width", 1, 4096, 1000, width, error) &&
      range.error.empty()) {
    const std::int64_t from = range.fromMs.value_or(quorvex::serve::kEarliestQueryMs);
    const std::int64_t to = range.toMs.value_or(quorvex::serve::kLatestQueryMs);
    if (from <= to) {
      const auto grid = quorvex::serve::PlotGrid::Of(from, to, static_cast<int>(width));
      FUZZ_CHECK(grid.columns >= 1 && grid.columns <= width);
      FUZZ_CHECK(grid.originMs <= from && grid.columnOf(from) == 0);
      FUZZ_CHECK(grid.columnOf(to) < grid.columns);
    }
  }
  return 0;
}
