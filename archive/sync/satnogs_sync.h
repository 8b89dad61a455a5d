#pragma once

// The archive kept up to date from the SatNOGS DB's telemetry API: the
// frames of one satellite from where its last sync reached (the archive's
// sync point) up to now, page by page as the server hands them out, each
// page stored in one transaction together with the point reached, so that a
// sync broken off anywhere loses at most the page in flight and the next
// one goes on there.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_store.h"
#include "base/http_get.h"
#include "base/retry_back_off.h"

namespace quorvex::archive {

// The public SatNOGS DB: --url's default.
inline constexpr char kSatnogsDbUrl[] = "https://db.satnogs.org";

struct SyncOptions {
  std::string baseUrl = kSatnogsDbUrl;
  int norad = 0;
  std::string token;  // "" asks without one
  std::optional<std::int64_t> sinceMs, untilMs;
  std::int64_t windowMs = kDefaultWindowMs;  // the import rules' identity window
};

// What a sync did. The counts are those of the pages committed.
struct SyncReport {
  std::uint64_t pages = 0, newFrames = 0, newReceptions = 0, duplicates = 0, bad = 0;
  // Every frame the DB held up to this time when it was asked is in the
  // archive: the end of the last window whose pages were all stored, or the
  // start of the one under way; 0 when none was.
  std::int64_t reachedMs = 0;
  // Where the next sync goes on, within the window under way; "" when the
  // last window was stored whole.
  std::string resumeUrl;
  std::string error;  // why the sync ended before its end ("" when it did not)
  bool stopped = false;  // by stop() (and then `error` is "")
  std::uint64_t badPages = 0;  // answers not read whole (cut, not JSON, over the limit)
  std::vector<std::string> badNamed;  // the first few bad pages and entries, each named
  static constexpr std::size_t kNamedBad = 5;
};

// Time as a sync sees it: the wall clock that says where "now" is, and the
// waits of Retry-After and the back-off. Tests hand in a fake one.
class SyncClock {
 public:
  virtual ~SyncClock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t nowMs() = 0;
  // The clock the waits are measured on (RetryBackOff's).
  virtual RetryBackOff::Clock::time_point steadyNow() = 0;
  // Waits `wait`, or less once wake() was called (from any thread, at any
  // time before or during the wait).
  virtual void sleep(std::chrono::milliseconds wait) = 0;
  virtual void wake() = 0;
};

// The system's clocks; its waits end at once on wake().
class SystemSyncClock : public SyncClock {
 public:
  std::int64_t nowMs() override;
  RetryBackOff::Clock::time_point steadyNow() override;
  void sleep(std::chrono::milliseconds wait) override;
  void wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool awake_ = false;
};

// How many attempts an answer that did not come (a time-out, a refused
// connection, a 5xx) gets before the sync stops, and the back-off between
// them.
inline constexpr int kSyncAttempts = 5;
inline constexpr std::chrono::seconds kSyncFirstRetry{2};
inline constexpr std::chrono::seconds kSyncLongestRetry{60};
// The longest wait a 429's Retry-After gets (a longer one is cut to it),
// the wait of one without a readable Retry-After, and how many 429s one
// request takes before the sync stops.
inline constexpr std::chrono::minutes kLongestRateWait{10};
inline constexpr std::chrono::seconds kDefaultRateWait{60};
inline constexpr int kMostRateWaits = 10;
// Redirects followed for one request, each only to --url's own origin.
inline constexpr int kMostRedirects = 5;
// The SatNOGS network uploads an observation's frames when it ends, with
// the times they were heard: a sync asks again for this much before the
// point the last one reached, so that frames uploaded since then with
// earlier times are found (those held already count as duplicates).
inline constexpr std::int64_t kLateUploadMs = 2 * 3600 * 1000;

// The key of a satellite's sync point: the satellite and the DB's address
// (which holds no secret: BaseUrlProblem refuses one with a password).
std::string SyncPointKey(const SyncOptions& options);

// Why `token` cannot be sent ("a SatNOGS DB token holds no space or control
// byte"), or "" when it can.
std::string TokenProblem(std::string_view token);

// The milliseconds a Retry-After value asks for: seconds, or an HTTP date
// read against `nowMs`; nothing for anything else.
std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::int64_t nowMs);

class SatnogsSync {
 public:
  explicit SatnogsSync(SyncClock& clock) : clock_(clock) {}

  // Told before each wait, with what is waited for and how long: a wait a
  // 429 asks for ("the SatNOGS DB asks to wait 2 s (429 Too Many
  // Requests)"), a retry after a failed or cut answer ("the SatNOGS DB did
  // not answer, retrying in 2 s: status 502"); the command prints it on
  // stderr, so a run that waits says why.
  std::function<void(const std::string& message)> onWait;

  // Syncs `store` with the DB. Errors of the DB, the network and the
  // archive end in the report (error); the store's open batch is rolled
  // back and the pages committed before stay.
  SyncReport run(ArchiveStore& store, HttpGetter& getter, const SyncOptions& options);

  // Any thread: ends run() at once with what it committed, a request or a
  // wait under way included.
  void stop();

 private:
  struct Window;
  struct Answer;
  Answer ask(HttpGetter& getter, std::string url, const SyncOptions& options);
  bool runWindow(ArchiveStore& store, HttpGetter& getter, const SyncOptions& options,
                 const Window& window, SyncReport& report);
  bool stopped() const { return stopped_.load(); }

  SyncClock& clock_;
  std::atomic<bool> stopped_ = false;
  std::mutex getterMutex_;
  HttpGetter* getter_ = nullptr;  // of the run under way, for stop()
};

}  // namespace quorvex::archive
