// Feeds arbitrary text to what reads an archive's name: the scheme of a
// server's URI and the passwords written in it. Any text is read without a
// fault, and a password planted in a URI built around the text (in its
// user part, or as the value of a "password" or "sslpassword" key whose
// letters the input cases and percent-encodes) never shows in the name as
// messages show it.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/store/archive_by_name.h"
#include "archive/store/postgres_uri.h"

namespace {

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "archive_name_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                            \
      __builtin_trap();                                                                    \
    }                                                                                      \
  } while (false)

constexpr std::string_view kSecret = "Pl4nted-S3cret";

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The input without its first byte and the characters that end a part of
// a URI: what fills the parts around the password.
std::string Filler(std::string_view text) {
  std::string filler;
  for (const char c : text.substr(1))
    if (c != '/' && c != '?' && c != '&' && c != '\0') filler += c;
  return filler;
}

// The URI built around the input: its first byte picks the form and the
// scheme's case, the next bytes the key's case and escapes.
std::string PlantedUri(std::string_view text, const std::string& filler) {
  const auto form = static_cast<unsigned char>(text[0]);
  std::string scheme = (form & 1) != 0 ? "postgresql://" : "postgres://";
  for (std::size_t i = 0; i + 3 < scheme.size(); ++i)
    if (((form >> (1 + i % 5)) & 1) != 0) scheme[i] = Upper(scheme[i]);
  if ((form & 0x80) != 0) return scheme + filler + ":" + std::string(kSecret) + "@h/db?" + filler;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view plain = (form & 0x40) != 0 ? "sslpassword" : "password";
  std::string key;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto bits = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : 0);
    const char c = (bits & 1) != 0 ? Upper(plain[i]) : plain[i];
    if ((bits & 2) != 0) {
      key += '%';
      key += kHex[static_cast<unsigned char>(c) >> 4];
      key += kHex[c & 15];
    } else {
      key += c;
    }
  }
  // With or without a path, so that an "@" of the filler may stand where a
  // user part would end.
  const std::string front = (form & 0x20) != 0 ? "u@h/db?" : "h?";
  return scheme + front + filler + "&" + key + "=" + std::string(kSecret) + "&" + filler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex::archive;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = MaskedArchiveName(text);
  const std::string lowered = WithLowerCaseScheme(text);
  FUZZ_CHECK(lowered.size() == text.size());
  FUZZ_CHECK(IsPostgresArchiveName(lowered) == IsPostgresArchiveName(text));
  for (const std::string& password : WrittenPasswords(text)) FUZZ_CHECK(!password.empty());
  if (size == 0) return 0;
  const std::string filler = Filler(text);
  // The planted password is to be found only where it was planted.
  if (filler.find(kSecret) != std::string::npos) return 0;
  const std::string uri = PlantedUri(text, filler);
  FUZZ_CHECK(IsPostgresArchiveName(uri));
  FUZZ_CHECK(MaskedArchiveName(uri).find(kSecret) == std::string::npos);
  return 0;
}
