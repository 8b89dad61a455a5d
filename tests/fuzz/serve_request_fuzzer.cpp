// Feeds arbitrary text to what the web view's server reads from a client
// and from its command line: a request target split into its path and query,
// the query's pairs, the name under /api/, an Authorization header, a file
// name offered for a download and a listen address. Any text is read
// without a fault; a path never holds the query; an API name is letters a-z
// and dots only; the query's pairs written again with every byte escaped
// read back the same; a bearer token has no blank at either end and matches
// itself only; an offered file name holds no byte that could end its
// header; a listen address read back from its own text is the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/percent_escapes.h"
#include "serve/http/http_server.h"
#include "serve/http/request_target.h"

namespace {

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "serve_request_fuzzer: check failed at line %d: %s\n", __LINE__, \
                   #condition);                                                              \
      __builtin_trap();                                                                      \
    }                                                                                        \
  } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex::serve;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const RequestTarget target = SplitRequestTarget(text);
  FUZZ_CHECK(target.path.find('?') == std::string_view::npos);
  FUZZ_CHECK(target.path.size() + target.query.size() + (target.path.size() < size ? 1 : 0) ==
             size);

  const std::string_view name = ApiName(target.path);
  for (const char c : name) FUZZ_CHECK((c >= 'a' && c <= 'z') || c == '.');
  FUZZ_CHECK(name.empty() || std::string(target.path) == "/api/" + std::string(name));

  const quorvex::serve::Query query = ParseQuery(target.query);
  std::string written;
  for (const auto& [key, value] : query.parameters) {
    if (!written.empty()) written += '&';
    written += quorvex::PercentEncoded(key) + "=" + quorvex::PercentEncoded(value);
  }
  const quorvex::serve::Query again = ParseQuery(written);
  FUZZ_CHECK(again.parameters == query.parameters);

  const std::string_view token = BearerToken(text);
  FUZZ_CHECK(token.empty() || (token.front() != ' ' && token.back() != ' ' && token.back() != '\t'));
  FUZZ_CHECK(SameToken(text, text) == !text.empty());
  FUZZ_CHECK(!SameToken(std::string(text) + "x", text));

  for (const char c : SafeFileName(text))
    FUZZ_CHECK(c != '"' && c != '\r' && c != '\n' && c != '\\' && c != ';' && c != '/');

  const auto address = ParseListenAddress(text);
  if (address) {
    const std::string url = ListenUrl(*address, address->port);
    FUZZ_CHECK(url.starts_with("http://") && url.ends_with("/"));
    const std::string hostPort = url.substr(7, url.size() - 8);
    const auto back = ParseListenAddress(hostPort);
    FUZZ_CHECK(back && back->host == address->host && back->port == address->port);
    FUZZ_CHECK(IsLoopback(*address) == IsLoopback(*back));
  }
  return 0;
}
