#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::push {

// What became of one POST of a batch.
struct PostOutcome {
  enum Kind {
    Sent,      // the endpoint took the batch (2xx)
    Retry,     // not reached, timed out, or busy (5xx, 408, 429): try again later
    Rejected,  // the endpoint refuses these lines for good (400, 413, 422)
  };
  Kind kind = Retry;
  long httpStatus = 0;  // 0 when no answer came
  std::string error;    // for messages; never holds the URL's credentials
};

// An HTTP write endpoint of InfluxDB line protocol. The sender posts batches
// through this interface, so that the tests can put a fake in its place.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual PostOutcome post(std::string_view lines) = 0;
  // Asked from another thread: a post under way gives up at once (Retry,
  // with kBrokenOff as its error), and so does every later one.
  virtual void cancel() {}
};

// The error of a post that cancel() broke off.
inline constexpr char kBrokenOff[] = "the post was broken off";

// How the outcome of an answer with HTTP status `status` is taken.
PostOutcome::Kind OutcomeOfStatus(long status);

// The write URL as the user gave it, with "precision=ms" added to its query
// (InfluxDB 1 and 2, VictoriaMetrics and QuestDB all read it so). Nothing,
// with the reason in `error`, when the URL is not http:// or https://, has
// no host, or asks for another precision.
bool WriteUrl(const std::string& url, std::string& withPrecision, std::string& error);

// `url` as messages show it: a user name and password in front of the host
// as "***@", and the values of the query arguments that carry secrets
// (p, password, token, u) as "***".
std::string MaskedUrl(std::string_view url);

// `text` with every occurrence of the secrets of `url` (its user name and
// password, its secret query values) replaced by "***": for messages of a
// library that may quote the URL.
std::string WithoutSecrets(std::string text, std::string_view url);

// The credentials of one endpoint, which no message may show however an
// endpoint quotes them: the URL's user name and password and its secret
// query values, each as written and percent-decoded, the base64 of
// "user:password" that Basic authentication sends, and the token.
class EndpointSecrets {
 public:
  EndpointSecrets(std::string_view url, std::string_view token);
  // `text` with every secret, and the word behind "Basic", "Bearer" or
  // "Token" (credentials of any other endpoint), as "***".
  std::string hidden(std::string text) const;

 private:
  std::vector<std::string> secrets_;  // longest first
};

// Most bytes of an endpoint's answer that a message quotes, and most that
// are kept of it to find them in (a secret is hidden whole before the cut).
inline constexpr std::size_t kAnswerQuoted = 300;
inline constexpr std::size_t kAnswerKept = 4096;

// The reason of an answer of HTTP status `status` whose body begins with
// `answer`: "HTTP status 401", then ": " and the body's first line with its
// credentials hidden, cut at kAnswerQuoted bytes, its control bytes as "?".
std::string AnswerMessage(long status, std::string_view answer, const EndpointSecrets& secrets);

// The destination a queue belongs to, for `url` as WriteUrl gives it and
// `token` ("" for none): the URL without its password and the values of p
// and password, its user names (in front of the host, u=) and token= by
// their SHA-256 digests ("sha256:…"), and a token given apart by its digest
// behind the URL (" token-sha256=…"). Never a credential in clear, and the
// same text for the same database and credentials' identity.
std::string QueueDestination(std::string_view url, std::string_view token);

// A destination as messages show it: its URL as MaskedUrl shows it, and a
// token by the first eight digits of its digest ("(token 3fa2c1d0…)").
std::string ShownDestination(std::string_view destination);

}  // namespace quorvex::push
