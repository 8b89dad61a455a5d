#include "archive/sync/satnogs_sync.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "archive/readers/satnogs_api.h"
#include "archive/sync/api_urls.h"
#include "base/told_counts.h"
#include "base/utc_calendar.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// The station of an entry that names no observer, as the DB's exports.
constexpr char kSatnogsStation[] = "SatNOGS";

// A satellite's sync point, as the archive keeps it: "START END NEXT", the
// window under way (ms since 1970 UTC) and the URL of the page to ask next
// in it; NEXT is empty once the window was stored whole, and END is then
// what every frame up to is in the archive.
struct Point {
  std::int64_t startMs = 0, endMs = 0;
  std::string next;
};

std::string PointText(const Point& point) {
  return std::to_string(point.startMs) + " " + std::to_string(point.endMs) + " " + point.next;
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<Point> ParsePoint(std::string_view text) {
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> start = Number(text.substr(0, first));
  const std::optional<std::int64_t> end = Number(text.substr(first + 1, second - first - 1));
  if (!start || !end || *start > *end) return std::nullopt;
  return Point{*start, *end, std::string(text.substr(second + 1))};
}

std::int64_t WholeSeconds(std::int64_t ms) {
  return ms >= 0 ? ms / 1000 * 1000 : (ms - 999) / 1000 * 1000;
}

// Whether an answer is a plain JSON array (its pages then go by number):
// its first byte after a byte-order mark and white space.
bool IsArrayAnswer(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '[';
}

bool NamesPageNumber(std::string_view url) {
  const std::size_t query = url.find('?');
  return query != std::string_view::npos &&
         (url.find("?page=", query) != std::string_view::npos ||
          url.find("&page=", query) != std::string_view::npos);
}

std::string SourceOf(std::string_view base, std::int64_t observationId) {
  std::string source = std::string(BaseWithoutSlashes(base)) + "/api/telemetry/";
  if (observationId != 0) source += " observation " + std::to_string(observationId);
  return source;
}

// An HTTP date of Retry-After ("Sun, 06 Nov 1994 08:49:37 GMT"), in ms.
std::optional<std::int64_t> HttpDateMs(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  //  0123456789012345678901234567890
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':')
    return std::nullopt;
  const auto day = Number(text.substr(5, 2)), year = Number(text.substr(12, 4)),
             hour = Number(text.substr(17, 2)), minute = Number(text.substr(20, 2)),
             second = Number(text.substr(23, 2));
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), text.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == std::end(kMonths) ||
      *year < 1970 || *year > 9999 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const int monthNumber = static_cast<int>(month - std::begin(kMonths)) + 1;
  if (*day < 1 || *day > DaysInMonth(static_cast<int>(*year), monthNumber)) return std::nullopt;
  const std::int64_t days =
      DaysFromCivil(static_cast<int>(*year), monthNumber, static_cast<int>(*day));
  return ((days * 24 + *hour) * 60 + *minute) * 60'000 + *second * 1000;
}

}  // namespace

// ---- the system's clock ----------------------------------------------------

std::int64_t SystemSyncClock::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RetryBackOff::Clock::time_point SystemSyncClock::steadyNow() {
  return RetryBackOff::Clock::now();
}

void SystemSyncClock::sleep(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, wait, [this] { return awake_; });
}

void SystemSyncClock::wake() {
  {
    const std::lock_guard lock(mutex_);
    awake_ = true;
  }
  woken_.notify_all();
}

// ---- rules -------------------------------------------------------------------

std::string SyncPointKey(const SyncOptions& options) {
  return "satnogs " + std::to_string(options.norad) + " " +
         std::string(BaseWithoutSlashes(options.baseUrl));
}

std::string TokenProblem(std::string_view token) {
  for (const char c : token)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return "a SatNOGS DB token holds no space or control byte";
  return "";
}

std::optional<std::int64_t> RetryAfterMs(std::string_view value, std::int64_t nowMs) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Any number of digits: a huge one is as long as the longest wait.
    if (value.size() > 12) return INT64_MAX / 2;
    return *Number(value) * 1000;
  }
  if (const std::optional<std::int64_t> date = HttpDateMs(value))
    return std::max<std::int64_t>(0, *date - nowMs);
  return std::nullopt;
}

// ---- the sync -------------------------------------------------------------------

// A window of reception times asked for, from the page `firstUrl` on;
// stored whole, the point says every frame up to `reachedMs` is in.
struct SatnogsSync::Window {
  std::int64_t startMs = 0, endMs = 0;
  std::string firstUrl;
  std::int64_t reachedMs = 0;
  bool resumed = false;  // firstUrl is a page the server named
};

// An answer to read (2xx, or a 404 that ends numbered pages), or why the
// sync ends here.
struct SatnogsSync::Answer {
  HttpAnswer http;
  std::string url;  // the URL that answered, after redirects
  std::string error;
  bool stopped = false;
};

void SatnogsSync::stop() {
  stopped_ = true;
  clock_.wake();
  const std::lock_guard lock(getterMutex_);
  if (getter_ != nullptr) getter_->cancel();
}

SatnogsSync::Answer SatnogsSync::ask(HttpGetter& getter, std::string url,
                                     const SyncOptions& options) {
  Answer answer;
  const std::optional<UrlOrigin> origin = OriginOf(options.baseUrl);
  RetryBackOff backOff(kSyncFirstRetry, kSyncLongestRetry, [this] { return clock_.steadyNow(); });
  const std::string authorization = options.token.empty() ? "" : "Token " + options.token;
  int redirects = 0, rateWaits = 0;
  const auto fail = [&](std::string why) {
    answer.error = std::move(why);
    return answer;
  };
  for (;;) {
    if (stopped()) {
      answer.stopped = true;
      return answer;
    }
    // The one door to the network: nothing, and so no token, goes to
    // another origin than --url's.
    if (OriginOf(url) != origin)
      return fail("not asked: " + VisibleText(url) + " lies on another host than " +
                  VisibleText(options.baseUrl));
    HttpAnswer http = getter.get(url, authorization);
    if (stopped()) {
      answer.stopped = true;
      return answer;
    }
    const int status = http.status;
    if (status == 0 && http.tooLarge)
      return fail("the SatNOGS DB's answer to " + VisibleText(url) + " is too large (" +
                  VisibleText(http.failure) + ")");
    if (status >= 300 && status < 400) {
      const std::optional<std::string> next = ResolvedUrl(url, http.location);
      if (!next || OriginOf(*next) != origin)
        return fail("the SatNOGS DB sent " + VisibleText(url) + " on to " +
                    VisibleText(http.location) +
                    ", which lies on another host: not followed, the token stays");
      if (++redirects > kMostRedirects)
        return fail("the SatNOGS DB sent " + VisibleText(url) + " on more than " +
                    std::to_string(kMostRedirects) + " times");
      url = *next;
      continue;
    }
    if (status == 401 || status == 403) return fail("the SatNOGS DB refused the token");
    if (status == 429) {
      if (++rateWaits > kMostRateWaits)
        return fail("the SatNOGS DB still asks to wait (429 Too Many Requests) after " +
                    std::to_string(kMostRateWaits) + " waits");
      const std::int64_t longest =
          std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRateWait).count();
      const std::int64_t asked =
          RetryAfterMs(http.retryAfter, clock_.nowMs())
              .value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultRateWait)
                            .count());
      const std::chrono::milliseconds wait(std::clamp<std::int64_t>(asked, 0, longest));
      if (onWait)
        onWait("the SatNOGS DB asks to wait " + WaitText(wait) + " (429 Too Many Requests)" +
               (asked > longest ? ", waiting " + WaitText(kLongestRateWait) + " at most" : ""));
      clock_.sleep(wait);
      continue;
    }
    if (status == 0 || status >= 500) {
      const std::string why = status == 0 ? (http.failure.empty() ? std::string("no answer")
                                                                  : VisibleText(http.failure))
                                          : "status " + std::to_string(status);
      if (static_cast<int>(backOff.failures()) + 1 >= kSyncAttempts)
        return fail("the SatNOGS DB did not answer " + VisibleText(url) + " (" + why + ") in " +
                    std::to_string(kSyncAttempts) + " attempts");
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(backOff.failed());
      if (onWait)
        onWait("the SatNOGS DB did not answer, retrying in " + WaitText(wait) + ": " + why);
      clock_.sleep(wait);
      continue;
    }
    if ((status >= 200 && status < 300) || status == 404) {
      answer.http = std::move(http);
      answer.url = std::move(url);
      return answer;
    }
    return fail("the SatNOGS DB answered " + VisibleText(url) + " with status " +
                std::to_string(status));
  }
}

bool SatnogsSync::runWindow(ArchiveStore& store, HttpGetter& getter, const SyncOptions& options,
                            const Window& window, SyncReport& report) {
  const std::string key = SyncPointKey(options);
  const std::optional<UrlOrigin> origin = OriginOf(options.baseUrl);
  const auto name = [&](std::string text) {
    if (report.badNamed.size() < SyncReport::kNamedBad) report.badNamed.push_back(std::move(text));
  };
  RetryBackOff cutBackOff(kSyncFirstRetry, kSyncLongestRetry,
                          [this] { return clock_.steadyNow(); });
  std::string url = window.firstUrl;
  // Pages go by number only where the server names none: a window whose
  // pages named their next (a Link, a `next` member) ends at a page that
  // names none.
  bool named = window.resumed && !NamesPageNumber(url);
  for (;;) {
    const Answer answer = ask(getter, url, options);
    if (answer.stopped) {
      report.stopped = true;
      return false;
    }
    if (!answer.error.empty()) {
      report.error = answer.error;
      return false;
    }
    const std::string page = "page " + std::to_string(report.pages + 1);
    std::string next;
    AddCounts counts;
    if (answer.http.status == 404) {
      // Numbered pages end with the first page past the last.
      if (!NamesPageNumber(answer.url)) {
        report.error = "the SatNOGS DB has no telemetry at " + VisibleText(answer.url) +
                       " (status 404)";
        return false;
      }
    } else {
      const std::string_view body = answer.http.body;
      // The reader checked each entry's hex, time and length, and JSON's
      // texts are UTF-8; an entry without an observer is the DB's own.
      const ApiPageResult read = ReadTelemetryPage(body, [&](ApiFrame&& entry) {
        const std::string_view station =
            entry.station.empty() ? std::string_view(kSatnogsStation) : entry.station;
        const std::string source = SourceOf(options.baseUrl, entry.observationId);
        counts.add(store.add({entry.frame, station, entry.timeMs, source, 0}, options.windowMs));
      });
      if (!read.whole) {
        // Nothing of a page not read whole is kept; it is asked again.
        store.rollback();
        ++report.badPages;
        name(page + ": " + VisibleText(read.error));
        if (static_cast<int>(cutBackOff.failures()) + 1 >= kSyncAttempts) {
          report.error = "the SatNOGS DB's answer to " + VisibleText(answer.url) +
                         " was not whole in " + std::to_string(kSyncAttempts) + " attempts (" +
                         VisibleText(read.error) + ")";
          return false;
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(cutBackOff.failed());
        if (onWait)
          onWait("the SatNOGS DB's answer was not whole, asking again in " + WaitText(wait) +
                 ": " + VisibleText(read.error));
        clock_.sleep(wait);
        continue;
      }
      cutBackOff.succeeded();
      report.bad += read.bad;
      for (const std::string& reason : read.badReasons) name(page + ": " + reason);

      // The next page as the server names it.
      std::string reference = NextLinkOf(answer.http.link);
      if (reference.empty() && read.next) reference = *read.next;
      if (!reference.empty()) {
        const std::optional<std::string> resolved = ResolvedUrl(answer.url, reference);
        if (!resolved || OriginOf(*resolved) != origin) {
          store.rollback();
          report.error = "the SatNOGS DB named a next page on another host or in a form this "
                         "program does not follow (" + VisibleText(reference) +
                         "): not asked, the token stays";
          return false;
        }
        next = *resolved;
        named = true;
      } else if (!named && IsArrayAnswer(body) && read.entries > 0) {
        next = NextPageNumberUrl(answer.url);
      }
      if (next == answer.url || next == url) {
        store.rollback();
        report.error = "the SatNOGS DB named " + VisibleText(next) + " as the page after itself";
        return false;
      }
    }
    const Point point = next.empty() ? Point{window.startMs, window.reachedMs, ""}
                                     : Point{window.startMs, window.endMs, next};
    store.setSyncPoint(key, PointText(point));
    counts.add(store.flush());
    store.commit();
    // The 404 past numbered pages is no page.
    if (answer.http.status != 404) ++report.pages;
    report.newFrames += counts.newFrames;
    report.newReceptions += counts.newReceptions;
    report.duplicates += counts.duplicates;
    report.resumeUrl = next;
    if (next.empty()) {
      report.reachedMs = window.reachedMs;
      return true;
    }
    if (stopped()) {
      report.stopped = true;
      return false;
    }
    url = next;
  }
}

SyncReport SatnogsSync::run(ArchiveStore& store, HttpGetter& getter, const SyncOptions& options) {
  SyncReport report;
  if (std::string problem = BaseUrlProblem(options.baseUrl); !problem.empty()) {
    report.error = std::move(problem);
    return report;
  }
  if (std::string problem = TokenProblem(options.token); !problem.empty()) {
    report.error = std::move(problem);
    return report;
  }
  if (options.norad <= 0) {
    report.error = "a satellite's NORAD number is a whole number above 0";
    return report;
  }
  // The getter stop() cancels, while the run lasts, on every way out.
  struct GetterInHand {
    SatnogsSync& sync;
    GetterInHand(SatnogsSync& owner, HttpGetter& getter) : sync(owner) {
      const std::lock_guard lock(sync.getterMutex_);
      sync.getter_ = &getter;
    }
    ~GetterInHand() {
      const std::lock_guard lock(sync.getterMutex_);
      sync.getter_ = nullptr;
    }
  } inHand(*this, getter);
  try {
    const std::string key = SyncPointKey(options);
    std::optional<Point> point;
    if (const std::optional<std::string> stored = store.syncPoint(key)) {
      point = ParsePoint(*stored);
      if (!point)
        throw ArchiveError{"its sync point of this satellite is not one this program wrote (" +
                           QuotedExcerpt(*stored) + ")"};
    }
    const bool whole = point && point->next.empty();
    // Every frame up to here is in the archive.
    const std::int64_t reached = whole ? point->endMs : point ? point->startMs : 0;
    report.reachedMs = reached;
    if (point && !whole) report.resumeUrl = point->next;
    const std::int64_t now = WholeSeconds(clock_.nowMs());
    const std::int64_t from = whole ? std::max<std::int64_t>(0, point->endMs - kLateUploadMs) : 0;

    std::vector<Window> windows;
    if (!options.sinceMs && !options.untilMs) {
      // A window broken off goes on where it stopped, then the rest up to now.
      if (point && !whole) {
        windows.push_back({point->startMs, point->endMs, point->next, point->endMs, true});
        const std::int64_t start = std::max<std::int64_t>(0, point->endMs - kLateUploadMs);
        if (start < now)
          windows.push_back({start, now, TelemetryUrl(options.baseUrl, options.norad, start, now),
                             std::max(now, point->endMs)});
      } else if (from < now) {
        windows.push_back({from, now, TelemetryUrl(options.baseUrl, options.norad, from, now),
                           std::max(now, reached)});
      }
    } else {
      const std::int64_t start = options.sinceMs ? WholeSeconds(*options.sinceMs) : from;
      const std::int64_t end = options.untilMs ? WholeSeconds(*options.untilMs) : now;
      if (start >= end) {
        report.error = "nothing to ask: the window's start " + IsoUtcSeconds(start) +
                       " is not before its end " + IsoUtcSeconds(end);
      } else {
        // The same window broken off goes on where it stopped.
        const bool resume = point && !whole && point->startMs == start && point->endMs == end;
        windows.push_back({start, end,
                           resume ? point->next
                                  : TelemetryUrl(options.baseUrl, options.norad, start, end),
                           // The point never goes back: an earlier window leaves it.
                           start <= reached ? std::max(end, reached) : end, resume});
      }
    }
    for (const Window& window : windows)
      if (!runWindow(store, getter, options, window, report)) break;
  } catch (const ArchiveError& error) {
    try {
      store.rollback();
    } catch (const ArchiveError&) {
      // The connection is gone; so is the batch.
    }
    report.error = "the archive failed: " + error.message;
  }
  return report;
}

}  // namespace quorvex::archive
