// Feeds arbitrary text to the reader of the file dialog's answer. Whatever
// the text, the paths must give it back: a text without NUL is one path;
// otherwise there is one path per NUL, each the folder, the separator and a
// name, and the folder and the names joined by NUL are the text again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "window/commands/dialog_selection.h"

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "dialog_selection_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                                \
      __builtin_trap();                                                                        \
    }                                                                                          \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the folder separator: mostly "/" or "\", sometimes
  // any byte, NUL included.
  const char separator = data[0] < 0x80   ? '/'
                         : data[0] < 0xC0 ? '\\'
                                          : static_cast<char>(data[0] & 0x3F);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> paths = quorvex::ParseDialogSelection(text, separator);

  const std::size_t firstNul = text.find('\0');
  if (firstNul == std::string_view::npos) {
    FUZZ_CHECK(paths.size() == 1 && paths[0] == text);
    return 0;
  }
  std::size_t nuls = 0;
  for (char c : text) nuls += c == '\0' ? 1 : 0;
  FUZZ_CHECK(paths.size() == nuls);
  const std::string_view folder = text.substr(0, firstNul);
  std::string joined(folder);
  for (const std::string& path : paths) {
    FUZZ_CHECK(path.size() > folder.size());
    FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);
    FUZZ_CHECK(path[folder.size()] == separator);
    joined.push_back('\0');
    joined.append(path, folder.size() + 1);
  }
  FUZZ_CHECK(joined == text);
  return 0;
}
