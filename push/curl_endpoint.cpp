/*
 * Posts line batches through one libcurl easy handle that the constructor sets up once, so its
 * connection can be reused between posts; post() only swaps in the body and reads back the status.
 * The Handle owns that easy handle, its header list, the error buffer and the kept answer, while
 * cancelled_ is read by the progress callback during a transfer. If the easy handle cannot be
 * made, curl stays null and every post reports that the client could not start.
 */
#include "push/curl_endpoint.h"

#include <curl/curl.h>

#include <mutex>

namespace quorvex::push {
namespace {

// The answer's body is not needed beyond its first bytes (kAnswerKept),
// which name the reason of a refusal.
std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* answer) {
  auto* text = static_cast<std::string*>(answer);
  const std::size_t bytes = size * count;
  // Stops keeping bytes at kAnswerKept but still returns the full count, since a short count would
  // make libcurl fail the transfer; with 10 bytes of room and 40 arriving, 10 are kept and 40
  // returned.
  if (text->size() < kAnswerKept) text->append(data, std::min(bytes, kAnswerKept - text->size()));
  return bytes;
}

// Ends a transfer once the endpoint is cancelled.
int CheckCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which post() reports as
  // kBrokenOff.
  return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

void InitialiseCurlOnce() {
  static std::once_flag once;
  // call_once runs the global initialisation once, however many endpoints are built and from
  // whatever threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    : url_(std::move(url)),
      token_(std::move(token)),
      secrets_(url_, token_),
      handle_(new Handle) {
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
  // Time-outs then do not rely on signals, which libcurl needs when it runs on threads other than
  // the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kPostTimeout).count()));
  // libcurl calls the transfer callback below only while NOPROGRESS is off.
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
    outcome.error = kBrokenOff;
    return outcome;
  }
  if (curl == nullptr) {
    outcome.error = "the HTTP client could not be started";
    return outcome;
  }
  // Cleared so that a message or answer left from the previous post is not reported for this one.
  handle_->error[0] = '\0';
  handle_->answer.clear();
  // libcurl does not copy POSTFIELDS, so `lines` must stay alive until curl_easy_perform returns
  // within this call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, lines.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lines.size()));
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    // libcurl's own words ("Callback aborted") would name no reason: the
    // post was broken off by cancel().
    outcome.error = kBrokenOff;
    return outcome;
  }
  if (code != CURLE_OK) {
    // The error buffer's detail is preferred to the generic text for the code, and either is
    // masked so the URL's secrets and the token never appear.
    outcome.error = handle_->error[0] != '\0' ? handle_->error : curl_easy_strerror(code);
    outcome.error = secrets_.hidden(outcome.error);
    return outcome;
  }
  // An HTTP error status still ends in CURLE_OK here, so refusals are told apart only by the
  // status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
  outcome.kind = OutcomeOfStatus(outcome.httpStatus);
  if (outcome.kind != PostOutcome::Sent)
    outcome.error = AnswerMessage(outcome.httpStatus, handle_->answer, secrets_);
  return outcome;
}

}  // namespace quorvex::push
