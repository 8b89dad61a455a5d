// Feeds arbitrary text to what the archive's sync reads from a server: the
// URLs a page names next or a redirect points to, read against the page
// that named them, and Retry-After. Any text is read without a fault; a URL
// the sync would ask on --url's origin names that origin's host right after
// its scheme, so that no text can carry a request (and its token) to
// another host; the page after a numbered one stays on its origin; no wait
// is negative.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "archive/sync/api_urls.h"
#include "archive/sync/satnogs_sync.h"

namespace {

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "sync_urls_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                          \
      __builtin_trap();                                                                  \
    }                                                                                    \
  } while (false)

constexpr std::string_view kPage = "https://db.test/api/telemetry/?satellite=1&start=x";

// Whether `url`, which OriginOf reads as https://db.test:443, writes that
// host right after its scheme, and nothing but a port, path, query or
// fragment after it.
bool NamesTheHost(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string rest(url.substr(colon + 3, 8));
  for (char& c : rest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (rest.substr(0, 7) != "db.test") return false;
  return rest.size() == 7 || std::string_view("/?#:").find(rest[7]) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<quorvex::archive::UrlOrigin> home = quorvex::archive::OriginOf(kPage);
  FUZZ_CHECK(home.has_value());

  static_cast<void>(quorvex::archive::BaseUrlProblem(text));
  if (const auto origin = quorvex::archive::OriginOf(text); origin && *origin == *home)
    FUZZ_CHECK(NamesTheHost(text));
  if (const auto next = quorvex::archive::ResolvedUrl(kPage, text)) {
    const auto origin = quorvex::archive::OriginOf(*next);
    if (origin && *origin == *home) FUZZ_CHECK(NamesTheHost(*next));
    // A page named without a scheme stays on the page's origin.
    if (text.find("://") == std::string_view::npos) FUZZ_CHECK(origin && *origin == *home);
  }
  const std::string numbered = quorvex::archive::NextPageNumberUrl(std::string(kPage) + "&" +
                                                                   std::string(text));
  const auto numberedOrigin = quorvex::archive::OriginOf(numbered);
  FUZZ_CHECK(!numberedOrigin || *numberedOrigin == *home);
  if (const auto wait = quorvex::archive::RetryAfterMs(text, 784111777000)) FUZZ_CHECK(*wait >= 0);
  return 0;
}
