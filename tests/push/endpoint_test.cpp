#include "push/endpoint.h"

#include <gtest/gtest.h>

#include "push/sha256.h"

namespace quorvex::push {
namespace {

TEST(WriteUrlTest, addsTheMillisecondPrecisionOrRefusesTheUrl) {
  struct Case {
    const char* url;
    const char* written;  // "" where refused
    const char* error;
  };
  const Case cases[] = {
      {"http://localhost:8428/write", "http://localhost:8428/write?precision=ms", ""},
      {"https://h/api/v2/write?org=o&bucket=b", "https://h/api/v2/write?org=o&bucket=b&precision=ms", ""},
      {"http://h/write?db=x&precision=ms", "http://h/write?db=x&precision=ms", ""},
      {"http://u:p@h:9000/write#part", "http://u:p@h:9000/write?precision=ms", ""},
      {"http://h/write?precision=ns", "", "leave precision out"},
      {"ftp://h/write", "", "http:// or https://"},
      {"file:///etc/passwd", "", "http:// or https://"},
      {"http:///write", "", "no host"},
      {"http://u:p@/write", "", "no host"},
      {"http://h/wr ite", "", "blank or control"},
      {"http://h/write\r\nX: y", "", "blank or control"},
  };
  for (const Case& c : cases) {
    std::string written, error;
    const bool ok = WriteUrl(c.url, written, error);
    EXPECT_EQ(ok, std::string(c.written) != "") << c.url;
    if (ok)
      EXPECT_EQ(written, c.written);
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
  }
}

TEST(MaskedUrlTest, showsNoCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://h:8428/write", "http://h:8428/write"},
      {"http://user:s3cret@h:8428/write", "http://***@h:8428/write"},
      {"https://token@h/api/v2/write", "https://***@h/api/v2/write"},
      {"http://h/write?db=d&u=user&p=s3cret", "http://h/write?db=d&u=***&p=***"},
      {"http://h/write?token=abc&precision=ms", "http://h/write?token=***&precision=ms"},
      {"http://h/write?a=b@c", "http://h/write?a=b@c"},  // an @ in the query is no user
      {"http://u:p@w@h/write", "http://***@h/write"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskedUrl(c.url), c.shown) << c.url;
}

TEST(MaskedUrlTest, secretsQuotedInAMessageAreHidden) {
  const std::string url = "http://admin:hunter2@db:8086/write?u=admin&p=pa55";
  const std::string message =
      WithoutSecrets("401 for admin:hunter2 (password hunter2, pa55) at db", url);
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  EXPECT_EQ(message.find("pa55"), std::string::npos) << message;
  EXPECT_NE(message.find("at db"), std::string::npos) << message;
}

// An endpoint's answer may quote the credentials it was sent, in any of
// their forms; none reaches a message.
TEST(AnswerMessageTest, showsTheAnswersFirstLineWithoutAnyCredentials) {
  const EndpointSecrets secrets("http://op:p%40ss@db:8086/write?db=d&u=admin&p=pa55", "tok3n-XYZ");
  struct Case {
    const char* answer;
    const char* shown;
  };
  const Case cases[] = {
      // base64 of "op:p@ss", as Basic authentication sends the decoded pair
      {"denied: Authorization: Basic b3A6cEBzcw==\nmore", "HTTP status 401: denied: Authorization: Basic ***"},
      {"bad password p@ss for op", "HTTP status 401: bad password *** for op"},
      {"bad password p%40ss", "HTTP status 401: bad password ***"},
      {"query p=pa55&u=admin", "HTTP status 401: query p=***&u=***"},
      {"header was Token tok3n-XYZ", "HTTP status 401: header was Token ***"},
      {"saw tok3n-XYZ", "HTTP status 401: saw ***"},
      // another endpoint's credentials, named by their scheme
      {"bearer eyJhbGciOi.x.y, realm", "HTTP status 401: bearer ***, realm"},
      {"authorization: BASIC Zm9vOmJhcg==", "HTTP status 401: authorization: BASIC ***"},
      {"bad\x1b[2Jbytes\r", "HTTP status 401: bad?[2Jbytes?"},
      {"", "HTTP status 401"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerMessage(401, c.answer, secrets), c.shown) << c.answer;

  // A long answer is cut after its secrets are hidden: no beginning of one
  // is left at the cut.
  const std::string secret = "tok3n-XYZ";
  for (std::size_t pad = kAnswerQuoted - 24; pad <= kAnswerQuoted; ++pad) {
    const std::string message =
        AnswerMessage(500, std::string(pad, 'x') + "Token " + secret + " end", secrets);
    EXPECT_EQ(message.find("tok"), std::string::npos) << pad << ": " << message;
    EXPECT_LE(message.size(), kAnswerQuoted + 20);
  }
}

TEST(Sha256Test, givesTheDigestsOfTheStandardsExamples) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A queue's destination names the database and the credentials' identity
// (user name, token digest) and never a secret; a changed password is the
// same destination.
TEST(QueueDestinationTest, namesTheDatabaseAndTheCredentialsWithoutSecrets) {
  const std::string kOp = "037aeaeaf4bbf26ddabe7256a8294dc52da48d575a1247b5c2598c47de7aebab";
  struct Case {
    const char* url;  // as WriteUrl gives it
    const char* token;
    std::string destination;
  };
  const Case cases[] = {
      {"http://h:8428/write?precision=ms", "", "http://h:8428/write?precision=ms"},
      // sha256 of "op"
      {"http://op:hunter2@h/write?db=d&u=op&p=pa55&precision=ms", "",
       "http://sha256:" + kOp + "@h/write?db=d&u=sha256:" + kOp + "&p=&precision=ms"},
      {"https://h/api/v2/write?org=o&bucket=b&precision=ms", "abc",
       "https://h/api/v2/write?org=o&bucket=b&precision=ms token-sha256="
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"http://h/write?token=abc&precision=ms", "",
       "http://h/write?token=sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
       "&precision=ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(QueueDestination(c.url, c.token), c.destination) << c.url;
  EXPECT_EQ(QueueDestination("http://op:old@h/write?p=1", ""),
            QueueDestination("http://op:new@h/write?p=2", ""));
  EXPECT_NE(QueueDestination("http://op@h/write", ""), QueueDestination("http://ed@h/write", ""));
  EXPECT_NE(QueueDestination("http://h/write", "a"), QueueDestination("http://h/write", "b"));

  EXPECT_EQ(ShownDestination(cases[1].destination), "http://***@h/write?db=d&u=***&p=&precision=ms");
  for (const Case& c : cases)
    for (const char* secret : {"hunter2", "pa55", "=op", "abc&"})
      EXPECT_EQ(c.destination.find(secret), std::string::npos) << c.destination;
  EXPECT_EQ(ShownDestination(cases[2].destination),
            "https://h/api/v2/write?org=o&bucket=b&precision=ms (token ba7816bf…)");
}

TEST(OutcomeOfStatusTest, retriesWhatMayPassLaterAndDropsWhatNeverWill) {
  struct Case {
    long status;
    PostOutcome::Kind kind;
  };
  const Case cases[] = {
      {200, PostOutcome::Sent},      {204, PostOutcome::Sent},     {400, PostOutcome::Rejected},
      {413, PostOutcome::Rejected},  {422, PostOutcome::Rejected}, {401, PostOutcome::Retry},
      {404, PostOutcome::Retry},     {408, PostOutcome::Retry},    {429, PostOutcome::Retry},
      {500, PostOutcome::Retry},     {503, PostOutcome::Retry},    {301, PostOutcome::Retry},
  };
  for (const Case& c : cases) EXPECT_EQ(OutcomeOfStatus(c.status), c.kind) << c.status;
}

}  // namespace
}  // namespace quorvex::push
