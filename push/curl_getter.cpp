#include "push/curl_getter.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "base/secret_masks.h"
#include "base/told_counts.h"
#include "push/endpoint.h"

namespace quorvex::push {
namespace {

// What the callbacks of one get fill in.
struct Transfer {
  std::uint64_t bodyLimit = 0;
  const std::atomic<bool>* cancelled = nullptr;
  HttpAnswer answer;
};

// Keeps the body up to the limit; past it the transfer ends (a short count
// is an error to libcurl), so that a page of any size costs no more.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::size_t bytes = size * count;
  if (bytes > t->bodyLimit - t->answer.body.size()) {
    t->answer.tooLarge = true;
    return 0;
  }
  t->answer.body.append(data, bytes);
  return bytes;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes the headers the caller reads from each line of the answer's head:
// names in any case, the last of each; an answer that follows another on
// the same get (a 100 Continue) begins with its status line and clears them.
std::size_t KeepHeader(char* data, std::size_t size, std::size_t count, void* transfer) {
  HttpAnswer& answer = static_cast<Transfer*>(transfer)->answer;
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    answer.link.clear();
    answer.retryAfter.clear();
    answer.location.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (SameName(name, "link"))
    answer.link = value;
  else if (SameName(name, "retry-after"))
    answer.retryAfter = value;
  else if (SameName(name, "location"))
    answer.location = value;
  return bytes;
}

// Ends a transfer that moves bytes once the getter is cancelled; a silent
// one is ended by the wake-up of the loop in get().
int CheckCancelled(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(transfer)->cancelled->load() ? 1 : 0;
}

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A control byte would end the header line and begin another of the
// caller's making.
bool HoldsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
}

}  // namespace

// The multi handle lets cancel() wake the get that waits on a silent server,
// which a progress callback alone would see only a second later.
struct CurlGetter::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

CurlGetter::CurlGetter(GetTimeouts timeouts, std::uint64_t bodyLimit)
    : timeouts_(timeouts), bodyLimit_(bodyLimit), handles_(new Handles) {
  InitialiseCurlOnce();
  handles_->multi = curl_multi_init();
  handles_->easy = curl_easy_init();
  if (handles_->multi == nullptr || handles_->easy == nullptr)
    throw std::runtime_error("the HTTP client could not be started");
}

CurlGetter::~CurlGetter() = default;

void CurlGetter::cancel() {
  cancelled_ = true;
  curl_multi_wakeup(handles_->multi);
}

HttpAnswer CurlGetter::get(const std::string& url, const std::string& authorization) {
  HttpAnswer failed;
  if (cancelled_) {
    failed.failure = kStopped;
    return failed;
  }
  if (HoldsControlByte(authorization)) {
    failed.failure = "the authorization holds a control byte; nothing was sent";
    return failed;
  }
  Transfer transfer{bodyLimit_, &cancelled_, {}};
  CURL* easy = handles_->easy;
  // The connections stay with the multi handle; each get sets all it needs.
  curl_easy_reset(easy);
  curl_slist* headers = nullptr;
  if (!authorization.empty())
    headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
  const auto ms = [](std::chrono::milliseconds duration) {
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
  };
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Pages of JSON shrink well; the limit counts the bytes as unpacked.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms(timeouts_.connect));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms(timeouts_.total));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (ms(timeouts_.stalled) + 999) / 1000);
  // An answer that says its length is refused before its body comes.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit_));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, CheckCancelled);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  handles_->error[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles_->error);

  CURLcode code = CURLE_OK;
  bool stopped = false;
  CURLM* multi = handles_->multi;
  CURLMcode multiCode = curl_multi_add_handle(multi, easy);
  for (int running = 1; multiCode == CURLM_OK;) {
    multiCode = curl_multi_perform(multi, &running);
    if (multiCode != CURLM_OK || running == 0) break;
    // curl_multi_poll waits no longer than libcurl's own time-outs need.
    multiCode = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (cancelled_) {
      stopped = true;
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);

  if (!stopped && multiCode == CURLM_OK && code == CURLE_OK) {
    transfer.answer.status = static_cast<int>(status);
    return std::move(transfer.answer);
  }
  failed.tooLarge = transfer.answer.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
  failed.timedOut = code == CURLE_OPERATION_TIMEDOUT;
  if (stopped || (code == CURLE_ABORTED_BY_CALLBACK && cancelled_)) {
    failed.failure = kStopped;
  } else if (failed.tooLarge) {
    failed.failure = "the answer's body is over the limit of " + Count(bodyLimit_, "byte", "bytes");
  } else {
    std::string detail = multiCode != CURLM_OK        ? curl_multi_strerror(multiCode)
                         : handles_->error[0] != '\0' ? handles_->error
                                                      : curl_easy_strerror(code);
    if (failed.timedOut)
      detail = "time-out: " + detail;
    else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR)
      detail = "the answer was cut short: " + detail;
    // libcurl names no header in its errors, but a URL may hold a password
    // and a server's words may quote what it was sent.
    const std::size_t space = authorization.find(' ');
    const std::string credentials =
        space == std::string::npos ? authorization : authorization.substr(space + 1);
    detail = EndpointSecrets(url, authorization).hidden(std::move(detail));
    MaskEvery(detail, credentials);
    failed.failure = std::move(detail);
  }
  return failed;
}

}  // namespace quorvex::push
