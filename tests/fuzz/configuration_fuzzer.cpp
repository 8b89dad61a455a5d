// Feeds arbitrary bytes to the conf.ini reader, as text and as a file. The
// settings must match a plain reading of the rules written here, and the
// file must read the same as its text (within the reader's size limit).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/configuration.h"

namespace {

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "configuration_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                             \
      __builtin_trap();                                                                     \
    }                                                                                       \
  } while (false)

const quorvex::StartupSettings kDefaults{"/opt/quorvex/", true, ""};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The rules one character at a time: a byte-order mark at the start is
// skipped; CR LF, CR and LF end a line; an empty line or one starting with
// "#" is skipped; otherwise the key before the first "=" and the value after
// it, without surrounding spaces, set IMAGE_PATH (case kept), SCREENSHOT
// (YES shows the button, in any case) or CONVERTER (case kept).
quorvex::StartupSettings Reference(std::string_view text) {
  quorvex::StartupSettings settings = kDefaults;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string line;
  auto apply = [&] {
    if (line.empty() || line[0] == '#') return;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    const std::string key = Upper(Trim(std::string_view(line).substr(0, equals)));
    const std::string_view value = Trim(std::string_view(line).substr(equals + 1));
    if (key == "IMAGE_PATH") settings.imagePath = std::string(value);
    if (key == "SCREENSHOT") settings.captureButtonShown = Upper(value) == "YES";
    if (key == "CONVERTER") settings.converter = std::string(value);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      apply();
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  apply();
  return settings;
}

bool Same(const quorvex::StartupSettings& a, const quorvex::StartupSettings& b) {
  return a.imagePath == b.imagePath && a.captureButtonShown == b.captureButtonShown &&
         a.converter == b.converter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file, rewritten for every input, in a folder removed at exit.
  static const std::string folder = [] {
    // Memory-backed where there is such a folder: opening and closing a
    // file on disk would take most of the time.
    std::string pattern = ::access("/dev/shm", W_OK) == 0
                              ? "/dev/shm/quorvex-configuration-fuzz-XXXXXX"
                              : "/tmp/quorvex-configuration-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    return pattern;
  }();
  static const std::string path = folder + "/conf.ini";
  static const bool cleanup = [] {
    std::atexit([] {
      ::unlink(path.c_str());
      ::rmdir(folder.c_str());
    });
    return true;
  }();
  (void)cleanup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  quorvex::ConfigurationReader fromText(kDefaults);
  fromText.readText(text);
  const quorvex::StartupSettings expected = Reference(text);
  FUZZ_CHECK(Same(fromText.settings(), expected));

  // Up to the size limit, the file reads as its text does. Files cost far
  // more than texts, so one input in eight is also written as a file.
  std::uint32_t mix = static_cast<std::uint32_t>(size);
  for (std::size_t i = 0; i < size && i < 64; ++i) mix = mix * 31 + data[i];
  if (mix % 8 == 0 && size <= quorvex::ConfigurationReader::kMaxFileSize) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
    quorvex::ConfigurationReader fromFile(kDefaults);
    FUZZ_CHECK(fromFile.readFile(path));
    FUZZ_CHECK(Same(fromFile.settings(), expected));
  }
  return 0;
}
