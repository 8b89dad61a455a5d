#include "push/endpoint.h"

#include <gtest/gtest.h>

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
