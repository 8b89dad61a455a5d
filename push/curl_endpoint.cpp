#include "push/curl_endpoint.h"

#include <curl/curl.h>

#include <mutex>

namespace quorvex::push {
namespace {

// The answer's body is not needed beyond its first bytes, which name the
// reason of a refusal.
constexpr std::size_t kAnswerKept = 300;

std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* answer) {
  auto* text = static_cast<std::string*>(answer);
  const std::size_t bytes = size * count;
  if (text->size() < kAnswerKept) text->append(data, std::min(bytes, kAnswerKept - text->size()));
  return bytes;
}

// Ends a transfer once the endpoint is cancelled.
int CheckCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first line of an answer, as a message may quote it.
std::string FirstLine(const std::string& answer) {
  std::string line = answer.substr(0, answer.find('\n'));
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F) c = '?';
  return line;
}

}  // namespace

struct CurlEndpoint::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string answer;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

CurlEndpoint::CurlEndpoint(std::string url, std::string token)
    : url_(std::move(url)), token_(std::move(token)), handle_(new Handle) {
  InitialiseCurlOnce();
  CURL* curl = handle_->curl = curl_easy_init();
  if (curl == nullptr) return;
  handle_->headers =
      curl_slist_append(handle_->headers, "Content-Type: text/plain; charset=utf-8");
  // A batch goes in one request, without first asking whether it is welcome.
  handle_->headers = curl_slist_append(handle_->headers, "Expect:");
  // libcurl adds no basic authentication of its own beside this header.
  if (!token_.empty())
    handle_->headers =
        curl_slist_append(handle_->headers, ("Authorization: Token " + token_).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kPostTimeout).count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle_->answer);
}

CurlEndpoint::~CurlEndpoint() = default;

PostOutcome CurlEndpoint::post(std::string_view lines) {
  PostOutcome outcome;
  CURL* curl = handle_->curl;
  if (cancelled_) {
    outcome.error = "cancelled";
    return outcome;
  }
  if (curl == nullptr) {
    outcome.error = "the HTTP client could not be started";
    return outcome;
  }
  handle_->error[0] = '\0';
  handle_->answer.clear();
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, lines.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lines.size()));
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    outcome.error = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    outcome.error = withoutSecrets(outcome.error);
    return outcome;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
  outcome.kind = OutcomeOfStatus(outcome.httpStatus);
  if (outcome.kind != PostOutcome::Sent) {
    outcome.error = "HTTP status " + std::to_string(outcome.httpStatus);
    const std::string reason = FirstLine(handle_->answer);
    if (!reason.empty()) outcome.error += ": " + reason;
    outcome.error = withoutSecrets(outcome.error);
  }
  return outcome;
}

std::string CurlEndpoint::withoutSecrets(std::string text) const {
  text = WithoutSecrets(std::move(text), url_);
  if (token_.empty()) return text;
  for (std::size_t at = text.find(token_); at != std::string::npos; at = text.find(token_, at + 3))
    text.replace(at, token_.size(), "***");
  return text;
}

}  // namespace quorvex::push
