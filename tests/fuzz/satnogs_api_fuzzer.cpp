// Feeds arbitrary bytes to the reader of the SatNOGS DB telemetry API's
// answers and to the reading of a Link header, and stops the process at the
// first broken promise:
//
// - every frame handed on is of 3 to 65,536 bytes and timed within the
//   years 1970 to 2199; the entries add up (handed + bad = entries on a
//   whole page, at most that on a broken one), the first five bad ones are
//   named by their entry, and no reason or error holds a control byte;
// - a whole page is JSON by the library's own document parser, and holds as
//   many entries as the document's array (at least as many as the last
//   `results`, which a document keeps of a name given twice); its `next` is
//   the document's where that is a text or null; JSON whose top is an array
//   is always whole;
// - a next link is a part of the header between angle brackets, without a
//   blank or a control byte, and reads back from a header made of it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/readers/satnogs_api.h"
#include "archive/readers/time_text.h"
#include "archive/store/frame_identity.h"

namespace {

using namespace quorvex::archive;

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "satnogs_api_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                           \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (false)

bool HasControlByte(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

void CheckPage(std::string_view body) {
  std::uint64_t handed = 0;
  const ApiPageResult result = ReadTelemetryPage(body, [&](ApiFrame&& frame) {
    FUZZ_CHECK(frame.frame.size() >= kShortestArchivedFrame);
    FUZZ_CHECK(frame.frame.size() <= kLongestArchivedFrame);
    FUZZ_CHECK(IsReceptionTime(frame.timeMs));
    ++handed;
  });
  FUZZ_CHECK(result.whole == result.error.empty());
  FUZZ_CHECK(!HasControlByte(result.error));
  FUZZ_CHECK(handed + result.bad <= result.entries);
  FUZZ_CHECK(result.badReasons.size() ==
             std::min<std::uint64_t>(result.bad, ApiPageResult::kNamedBad));
  for (const std::string& reason : result.badReasons) {
    FUZZ_CHECK(reason.starts_with("entry "));
    FUZZ_CHECK(!HasControlByte(reason));
  }

  std::string_view text = body;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_discarded() && document.is_array()) FUZZ_CHECK(result.whole);
  if (!result.whole) return;
  FUZZ_CHECK(handed + result.bad == result.entries);
  FUZZ_CHECK(!document.is_discarded());
  FUZZ_CHECK(document.is_array() || document.is_object());
  if (document.is_array()) {
    FUZZ_CHECK(result.entries == document.size());
    FUZZ_CHECK(!result.next);
    return;
  }
  const auto results = document.find("results");
  FUZZ_CHECK(results != document.end() && results->is_array());
  FUZZ_CHECK(result.entries >= results->size());
  const auto next = document.find("next");
  if (next == document.end() || next->is_null()) FUZZ_CHECK(!result.next);
  if (next != document.end() && next->is_string())
    FUZZ_CHECK(result.next && *result.next == next->get<std::string>());
}

void CheckLink(std::string_view header) {
  const std::string url = NextLinkOf(header);
  if (url.empty()) return;
  FUZZ_CHECK(header.find("<" + url + ">") != std::string_view::npos);
  for (const char c : url) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
  FUZZ_CHECK(NextLinkOf("<" + url + ">; rel=\"next\"") == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckPage(input);
  CheckLink(input);
  return 0;
}
