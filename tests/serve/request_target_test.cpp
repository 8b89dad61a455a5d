/*
 * Checks the pure helpers behind the HTTP server: listen addresses, request targets and queries,
 * API names, bearer tokens, offered file names and event framing. No server runs; each helper is
 * called on its input alone. Most tests are a table of cases walked in a loop, where SCOPED_TRACE
 * names the input of any failing check.
 */
#include "serve/http/request_target.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "serve/http/event_hub.h"
#include "serve/http/http_server.h"

namespace quorvex::serve {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ListenAddress, parsesLiteralsAndRefusesTheRest) {
  // Only valid cases fill in host, port, loopback and URL, so a refused case lists just its text
  // and false.
  struct Case {
    const char* text;
    bool valid;
    const char* host = "";
    std::uint16_t port = 0;
    bool loopback = false;
    const char* url = "";
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true, "http://127.0.0.1:8080/"},
      {"127.45.0.9:0", true, "127.45.0.9", 0, true, "http://127.45.0.9:0/"},
      {"0.0.0.0:80", true, "0.0.0.0", 80, false, "http://0.0.0.0:80/"},
      {"192.168.1.20:65535", true, "192.168.1.20", 65535, false, "http://192.168.1.20:65535/"},
      {"[::1]:8080", true, "::1", 8080, true, "http://[::1]:8080/"},
      {"[::]:8080", true, "::", 8080, false, "http://[::]:8080/"},
      {"[::ffff:127.0.0.1]:1", true, "::ffff:127.0.0.1", 1, true, "http://[::ffff:127.0.0.1]:1/"},
      {"[fe80::1]:9", true, "fe80::1", 9, false, "http://[fe80::1]:9/"},
      {"localhost:8080", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:-1", false},
      {"::1:8080", false},
      {"[::1]8080", false},
      {"[127.0.0.1]:80", false},
      {"", false},
  };
  // A NUL would end the host where the system reads it.
  EXPECT_FALSE(ParseListenAddress(std::string_view("127.0.0.1\0x:80", 13)).has_value());
  // The explicit view length keeps the embedded NUL inside the text, here between the brackets of
  // an IPv6 literal.
  EXPECT_FALSE(ParseListenAddress(std::string_view("[::1\0x]:80", 11)).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = ParseListenAddress(c.text);
    // ASSERT ends the test when validity differs, so an empty optional is never dereferenced
    // below.
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(IsLoopback(*address), c.loopback);
    EXPECT_EQ(ListenUrl(*address, address->port), c.url);
  }
}

TEST(RequestTarget, splitsThePathFromItsQueryAndDecodesTheQueryOnly) {
  // The split is at the first '?': the path keeps "%2e" undecoded, and a later '?' stays in the
  // query.
  const RequestTarget target = SplitRequestTarget("/api/plot%2e?p=6&p=20?x");
  EXPECT_EQ(target.path, "/api/plot%2e");
  EXPECT_EQ(target.query, "p=6&p=20?x");
  EXPECT_EQ(SplitRequestTarget("/").query, "");

  struct Case {
    const char* query;
    Pairs parameters;
  };
  // Repeated keys keep their order, '+' becomes a space, only the first '=' splits a pair, empty
  // pieces between '&' are dropped, a key without '=' gets "", a malformed escape stays as
  // written, and "%2B" gives a plus.
  const Case cases[] = {
      {"p=6&p=20", {{"p", "6"}, {"p", "20"}}},
      {"from=2024-03-01+12%3A00%3A05&to=%32", {{"from", "2024-03-01 12:00:05"}, {"to", "2"}}},
      {"a=1&&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"%3D=%26&x=a=b", {{"=", "&"}, {"x", "a=b"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"plus=%2B", {{"plus", "+"}}},
      {"&", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ParseQuery(c.query).parameters, c.parameters);
  }
}

// A name is taken only right after "/api/" and only when it is lowercase letters and dots; a
// slash, capital, escape or '?' yields "".
TEST(RequestTarget, apiNamesAreLettersAndDotsUnderApi) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/now", "now"},
      {"/api/records.csv", "records.csv"},
      {"/api/", ""},
      {"/api", ""},
      {"/api/Now", ""},
      {"/api/now/", ""},
      {"/api/../etc/passwd", ""},
      {"/api/%2e%2e", ""},
      {"/api/now?x", ""},
      {"/apinow", ""},
      {"//api/now", ""},
      {"/static/api/now", ""},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ApiName(path), name);
  }
}

// "Bearer" matches in any case and needs whitespace after it, and whitespace around the token is
// trimmed.
TEST(RequestTarget, bearerTokensAreComparedWhole) {
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("bEaReR  abc \t"), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
  EXPECT_EQ(BearerToken("Bearer"), "");
  EXPECT_EQ(BearerToken("Bearerabc"), "");

  EXPECT_TRUE(SameToken("s3cret", "s3cret"));
  // A shorter or longer token, one differing in case, or one differing in its last character all
  // fail.
  for (const char* wrong : {"", "s3cre", "s3crett", "S3cret", "s3cres", "x"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(SameToken(wrong, "s3cret"));
  }
  EXPECT_FALSE(SameToken("", ""));  // no token set lets nobody in by an empty one
}

TEST(RequestTarget, offeredFileNamesCannotEndTheirHeader) {
  EXPECT_EQ(SafeFileName("quorvex-2024-03-01.csv"), "quorvex-2024-03-01.csv");
  // Quote, CR, LF, colon and space each become '_', while letters, digits, '-' and '.' stay.
  EXPECT_EQ(SafeFileName("a\"b\r\nX-Evil: 1.csv"), "a_b__X-Evil__1.csv");
  EXPECT_EQ(SafeFileName("../../etc/passwd"), ".._.._etc_passwd");
  // An empty name falls back to "download".
  EXPECT_EQ(SafeFileName(""), "download");
}

TEST(EventText, everyLineOfTheSnapshotIsADataLine) {
  // Each event opens with "event: now" and closes with an empty line.
  EXPECT_EQ(EventText(R"({"a":1})"), "event: now\ndata: {\"a\":1}\n\n");
  // A snapshot's own line ends cannot end the event or start a field.
  EXPECT_EQ(EventText("{\n\"a\":1\r\n}\n\nevent: x"),
            "event: now\ndata: {\ndata: \"a\":1\ndata: }\ndata: \ndata: event: x\n\n");
}

}  // namespace
}  // namespace quorvex::serve
