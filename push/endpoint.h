#pragma once

#include <string>
#include <string_view>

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
  // Asked from another thread: a post under way gives up at once (Retry).
  virtual void cancel() {}
};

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

}  // namespace quorvex::push
