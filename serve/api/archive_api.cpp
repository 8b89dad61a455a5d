/*
 * Answers the web view's JSON API over one archive. `get` sends each known name to `now`, `plot`,
 * `stations` or `passes`, and each of these runs inside `withStore`. `withStore` leases a
 * read-only store from `StorePool` under a deadline, clears the pool and tries once more after an
 * archive error, and turns a passed deadline into a 503. Every ranged answer gets its bounds from
 * `resolveRange`, which fills missing ends from `telemetrySpan`. `plot` and `stations` take whole
 * buckets from the optional `PlotSummaries` and read only the edges from the archive. A download
 * resolves its range with a pooled store, then `RecordsBody` streams the records through its own
 * store in pieces.
 */
#include "serve/api/archive_api.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "archive/store/archive_by_name.h"
#include "archive_exports/archive_exports.h"
#include "archive_records/archive_records.h"
#include "base/utc_calendar.h"
#include "decoder/number_format.h"
#include "decoder/reception_time.h"
#include "decoder/record_display.h"
#include "decoder/visible_text.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"
#include "serve/api/api_ranges.h"

namespace quorvex::serve {
namespace {

// One UTC day in milliseconds, 86,400,000; `DayOf` counts days from the epoch.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
// The bound the error text of `plot` names: at most 8 distinct `p=` indices.
constexpr int kMostPlotParameters = 8;
constexpr std::int64_t kMostPlotWidth = 4096;
constexpr std::int64_t kDefaultPlotWidth = 1000;
// The most calendar days, counted inclusively, that one `stations` range may touch.
constexpr std::int64_t kMostStationDays = 4000;
// `limit=` for `passes` takes 1 to this; 200 when it is absent.
constexpr std::int64_t kMostPasses = 1000;
constexpr std::int64_t kDefaultPasses = 200;
// A download hands its bytes on in pieces of about this size.
constexpr std::size_t kDownloadPiece = 64 * 1024;

// Builds `{"error":"…"}` with `words` escaped as a UTF-8 JSON string, and the given HTTP status.
Answer JsonError(int status, std::string_view words) {
  Answer answer;
  answer.status = status;
  answer.body = "{\"error\":";
  AppendJsonString(answer.body, words, TextEncoding::Utf8);
  answer.body += "}";
  return answer;
}

// Only the body is set, so status and content type keep `Answer`'s defaults.
Answer Json(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

// A station's name as it was stored: UTF-8 where it is, else its bytes as
// Latin-1, so that the answer stays valid JSON.
void AppendName(std::string& out, std::string_view name) {
  AppendJsonString(out, name, IsUtf8(name) ? TextEncoding::Utf8 : TextEncoding::Latin1);
}

// Writes the names in the order `names` iterates. A `std::set` therefore gives them sorted; a
// vector gives them as stored.
void AppendNames(std::string& out, const auto& names) {
  out += '[';
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ',';
    first = false;
    AppendName(out, name);
  }
  out += ']';
}

// An absent value becomes JSON `null`; a present one is written in the shortest form
// `FormatShortest` gives.
void AppendNumber(std::string& out, std::optional<double> value) {
  out += value ? FormatShortest(*value) : "null";
}

// `std::to_chars` with no precision writes the shortest text that reads back as the same float,
// and 32 characters hold any float.
void AppendFloat(std::string& out, float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// Each of the four bounds is written as `null` when the table leaves it unset.
void AppendLimits(std::string& out, const ParameterLimits& limits) {
  out += "{\"redLow\":";
  AppendNumber(out, limits.redLow);
  out += ",\"yellowLow\":";
  AppendNumber(out, limits.yellowLow);
  out += ",\"yellowHigh\":";
  AppendNumber(out, limits.yellowHigh);
  out += ",\"redHigh\":";
  AppendNumber(out, limits.redHigh);
  out += '}';
}

// The bucket bounds at or before, and at or after, `timeMs` (0 or later).
std::int64_t FloorToBucket(std::int64_t timeMs) {
  // Integer division truncates toward zero, which is why `timeMs` must not be negative. Were a
  // bucket 60000 ms, 125000 would floor to 120000 and ceil to 180000, while 120000 stays 120000
  // both ways.
  return timeMs / kSummaryBucketMs * kSummaryBucketMs;
}
std::int64_t CeilToBucket(std::int64_t timeMs) {
  return FloorToBucket(timeMs + kSummaryBucketMs - 1);
}

std::string DayText(std::int64_t dayMs) {
  // Keeps the first ten characters of the UTC text of `dayMs`, formatted with no fraction digits.
  return FormatUtcMilliseconds(dayMs, 0).substr(0, 10);
}

std::int64_t DayOf(std::int64_t timeMs) {
  // Floors toward minus infinity, unlike plain division. For example, −1 gives quotient 0 and
  // remainder −1, so the day is −86,400,000, while −86,400,000 itself stays put.
  return (timeMs / kDayMs - (timeMs % kDayMs < 0 ? 1 : 0)) * kDayMs;
}

// A telemetry frame kept beyond the store's call.
struct KeptFrame {
  // Copied out, because the frame handed to the callback is only read during the call.
  std::vector<std::uint8_t> bytes;
  std::int64_t timeMs = 0;
  std::vector<std::string> stations;
};

// The last telemetry frame of `range`, if any.
std::optional<KeptFrame> LastFrame(archive::ArchiveStore& store, const archive::TimeRange& range) {
  // Every frame of the range is visited and each one overwrites `kept`, so the last visited wins.
  // The cost grows with the range, which is why `now` widens its search step by step.
  std::optional<KeptFrame> kept;
  store.forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
    if (!kept) kept.emplace();
    kept->bytes.assign(frame.frame.begin(), frame.frame.end());
    kept->timeMs = frame.timeMs;
    kept->stations.assign(frame.stations.begin(), frame.stations.end());
    return true;
  });
  return kept;
}

// Hands the bytes written on to the server in pieces; once the client is
// gone the rest is dropped and `gone` says so.
class PieceOutput : public ByteOutput {
 public:
  // Only a reference to `send` is held, so the function must outlive this object. In `RecordsBody`
  // it is the argument of `writeTo`.
  explicit PieceOutput(const std::function<bool(std::string_view)>& send) : send_(send) {}
  // Buffers until at least 64 KiB are held. A piece can therefore exceed `kDownloadPiece` by up to
  // one write.
  void write(std::string_view bytes) override {
    if (gone_) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kDownloadPiece) flush();
  }
  void flush() {
    // A false return from `send` marks the client gone. The buffer is cleared either way, so
    // dropped bytes do not pile up.
    if (!gone_ && !buffer_.empty() && !send_(buffer_)) gone_ = true;
    buffer_.clear();
  }
  bool gone() const { return gone_; }

 private:
  const std::function<bool(std::string_view)>& send_;
  std::string buffer_;
  bool gone_ = false;
};

// The records of a range in one export format, as quorvex-cli csv --archive
// and json --archive write them.
class RecordsBody : public BodyStream {
 public:
  // Keeps only the archive's name and the range; the store is opened when the server calls
  // `writeTo`.
  RecordsBody(std::string name, archive::TimeRange range, bool json, bool withTime)
      : name_(std::move(name)), range_(range), json_(json), withTime_(withTime) {}

  void writeTo(const std::function<bool(std::string_view piece)>& write) override {
    PieceOutput out(write);
    CsvOptions csv;
    // Whether each CSV row carries the time column, as the `withTime=` query asked.
    csv.withTime = withTime_;
    const ArchiveWriterFactory makeWriter =
        [&](ByteOutput& output) -> std::unique_ptr<RecordWriter> {
      if (json_) return std::make_unique<JsonLinesWriter>(output);
      return std::make_unique<CsvWriter>(output, csv);
    };
    ArchiveExportHooks hooks;
    // Lets the export stop reading the archive once the client has gone.
    hooks.keepGoing = [&] { return !out.gone(); };
    try {
      // A store of its own: once bytes are sent, a failed one cannot be
      // tried again.
      const std::unique_ptr<archive::ArchiveStore> store =
          archive::OpenArchiveByName(name_, archive::OpenMode::ReadOnly);
      WriteArchiveRecords(*store, range_, makeWriter, json_, out, hooks);
    } catch (const archive::ArchiveError& error) {
      // The archive's message is carried on in a `std::runtime_error` thrown out of `writeTo`.
      throw std::runtime_error("cannot read the archive: " + error.message);
    }
    // Sends the last piece, shorter than `kDownloadPiece`; without this the tail of every download
    // would be lost.
    out.flush();
  }

 private:
  std::string name_;
  archive::TimeRange range_;
  bool json_;
  bool withTime_;
};

// A store taken from the pool and stopped at `deadline`, given back unless
// an error left it or it was stopped; `stopped` then says whether it was.
class Lease {
 public:
  // `take` may hand back a `PooledStore` without a store. The deadline is armed before `open`, so
  // a slow opening can be stopped too.
  Lease(StorePool& pool, AnswerDeadlines& deadlines, AnswerDeadlines::Clock::time_point deadline,
        bool& stopped)
      : pool_(pool), held_(pool.take()), stopped_(stopped) {
    armed_.emplace(deadlines, *held_.stop, deadline);
    try {
      pool_.open(held_);
    } catch (const archive::ArchiveError&) {
      // The constructor throws, so the destructor will not run. `stopped_` is therefore set here,
      // and the members' own destructors drop `armed_` and then the store.
      stopped_ = armed_->passed();
      throw;
    }
  }
  ~Lease() {
    // Runs during unwinding as well. There `std::uncaught_exceptions()` is nonzero, so a store
    // left by an error is destroyed rather than returned, as is one whose deadline passed.
    stopped_ = armed_->passed();
    armed_.reset();
    if (std::uncaught_exceptions() == 0 && !stopped_) pool_.giveBack(std::move(held_));
  }
  // Valid only once `pool_.open` succeeded in the constructor.
  archive::ArchiveStore& operator*() { return *held_.store; }

 private:
  StorePool& pool_;
  PooledStore held_;
  bool& stopped_;
  std::optional<AnswerDeadlines::Armed> armed_;  // let go before held_
};

// What an answer throws when its time is up.
struct AnswerTookTooLong {};

// 503, so the client knows a narrower range may succeed.
Answer TooLong() {
  return JsonError(503, "the answer took too long; choose a shorter range");
}

}  // namespace

// Last in, first out under the lock; with none idle, an empty `PooledStore` is returned for `open`
// to fill.
PooledStore StorePool::take() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) return {};
  PooledStore held = std::move(idle_.back());
  idle_.pop_back();
  return held;
}

// Runs outside the lock, since it touches no pool state. It opens only when `held` has no store,
// and passes `held.stop` so an armed deadline can stop the opening.
void StorePool::open(PooledStore& held) const {
  if (!held.store)
    held.store = archive::OpenArchiveByName(name_, archive::OpenMode::ReadOnly, held.stop.get());
}

// At most `kMostKept` stores stay idle; a surplus one is closed when `held` goes out of scope.
void StorePool::giveBack(PooledStore held) {
  const std::lock_guard lock(mutex_);
  if (idle_.size() < kMostKept) idle_.push_back(std::move(held));
}

void StorePool::clear() {
  // Declared before the lock, so the lock is released before `gone`'s destructor closes the
  // stores.
  std::vector<PooledStore> gone;
  const std::lock_guard lock(mutex_);
  gone.swap(idle_);
}

// Makes at most two attempts. After the first archive error the idle stores are dropped and a
// freshly opened one is tried; a second error is rethrown. Both attempts share the one deadline,
// and a passed deadline ends the call with `AnswerTookTooLong` on either attempt.
template <typename Answer>
auto ArchiveApi::withStore(AnswerDeadlines::Clock::time_point deadline, const Answer& answer) {
  for (int attempt = 0;; ++attempt) {
    bool stopped = false;
    try {
      Lease store(pool_, deadlines_, deadline, stopped);
      // The lease is given back only when this return has left its scope, so the store stays held
      // for the whole answer.
      return answer(*store);
    } catch (const archive::ArchiveError&) {
      // `stopped` was set by the lease's destructor during unwinding, before this handler runs.
      if (stopped) throw AnswerTookTooLong{};
      pool_.clear();
      if (attempt == 1) throw;
    }
  }
}

// The span of the archive's telemetry records; both 0 when there are none.
struct ArchiveApi::Span {
  bool empty = true;
  std::int64_t firstMs = 0, lastMs = 0;
  std::uint64_t records = 0;
  // Set false only when the span came from `frameSpan`, which gives no count.
  bool counted = true;  // false: `records` is not known yet
};

// Same as below with default `Options`.
std::unique_ptr<ArchiveApi> ArchiveApi::Open(const std::string& archive, const LimitTable& limits) {
  return Open(archive, limits, Options{});
}

std::unique_ptr<ArchiveApi> ArchiveApi::Open(const std::string& archive, const LimitTable& limits,
                                             Options options) {
  return std::unique_ptr<ArchiveApi>(new ArchiveApi(archive, limits, options));
}

ArchiveApi::ArchiveApi(const std::string& archive, const LimitTable& limits, Options options)
    : pool_(archive), limits_(limits), answerBudget_(options.answerBudget) {
  // The archive is opened first, so that a name that is no archive is
  // told in the store's own words.
  PooledStore first;
  // Throws the store's `ArchiveError` when the name is no archive, before any watch is set up. The
  // opened store becomes the pool's first idle one.
  pool_.open(first);
  pool_.giveBack(std::move(first));
  watch_ = archive::WatchArchiveByName(archive);
  if (options.summaries) {
    // The opener captures the name by value and opens read-only, with whatever stop the summaries
    // pass.
    summaries_ = std::make_unique<PlotSummaries>([archive](archive::ArchiveStop* stop) {
      return archive::OpenArchiveByName(archive, archive::OpenMode::ReadOnly, stop);
    });
  }
}

ArchiveApi::~ArchiveApi() {
  // Stops the archive watch before the members are destroyed.
  stopWaiting();
}

bool ArchiveApi::waitForSummaries(std::chrono::milliseconds most) const {
  // False at once when summaries were not asked for in `Options`.
  return summaries_ && summaries_->waitUntilReady(most);
}

// 0 without summaries.
std::size_t ArchiveApi::summaryBytes() const {
  return summaries_ ? summaries_->memoryBytes() : 0;
}

std::size_t ArchiveApi::receptionSummaryBytes() const {
  return summaries_ ? summaries_->receptionBytes() : 0;
}

// False when `wait` returns no change within `most`. Otherwise the summaries are refolded from the
// earliest time the change added.
bool ArchiveApi::waitForChange(std::chrono::milliseconds most) {
  const std::optional<archive::ArchiveStore::Change> change = watch_->wait(most);
  if (!change) return false;
  if (summaries_) summaries_->refold(change->earliestAddedMs);
  return true;
}

void ArchiveApi::stopWaiting() {
  watch_->stop();
}

// `parameters` reads no store, so it bypasses `withStore` and the deadline. Unknown names get a
// 404 with the name passed through `VisibleText`.
Answer ArchiveApi::get(std::string_view name, const Query& query) {
  if (name == "parameters") return parameters();
  const bool known = name == "now" || name == "plot" || name == "stations" || name == "passes";
  if (!known) return JsonError(404, "no such answer: /api/" + VisibleText(name));
  try {
    // The deadline is fixed once here, so a retry inside `withStore` gets only what is left of
    // `answerBudget_`.
    return withStore(AnswerDeadlines::Clock::now() + answerBudget_,
                     [&](archive::ArchiveStore& store) {
                       if (name == "now") return now(store);
                       if (name == "plot") return plot(store, query);
                       if (name == "stations") return stations(store, query);
                       return passes(store, query);
                     });
  } catch (const AnswerTookTooLong&) {
    return TooLong();
  } catch (const archive::ArchiveError& error) {
    return JsonError(500, "cannot read the archive " + archive::ShownArchiveName(pool_.name()) +
                              ": " + error.message);
  }
}

std::string ArchiveApi::nowJson() {
  // The body of the `now` answer, whatever its status, an error body included.
  return get("now", Query{}).body;
}

// Lists each of the `kParameterCount` parameters with its caption, unit and limits, then the panel
// grid's rows of parameter indices and the row after which the panel breaks.
Answer ArchiveApi::parameters() {
  std::string body = "{\"archive\":";
  AppendJsonString(body, archive::ShownArchiveName(pool_.name()), TextEncoding::Utf8);
  body += ",\"version\":\"" QUORVEX_VERSION "\",\"parameters\":[";
  for (int i = 0; i < kParameterCount; ++i) {
    if (i != 0) body += ',';
    body += "{\"index\":" + std::to_string(i) + ",\"caption\":";
    AppendJsonString(body, ParameterCatalogue::caption(i), TextEncoding::Utf8);
    body += ",\"unit\":";
    AppendJsonString(body, ParameterCatalogue::unit(i), TextEncoding::Utf8);
    body += ",\"limits\":";
    AppendLimits(body, limits_.at(i));
    body += '}';
  }
  body += "],\"panel\":[";
  for (std::size_t row = 0; row < kPanelGrid.size(); ++row) {
    body += row == 0 ? "[" : ",[";
    for (std::size_t column = 0; column < kPanelGrid[row].size(); ++column) {
      if (column != 0) body += ',';
      body += std::to_string(kPanelGrid[row][column]);
    }
    body += ']';
  }
  body += "],\"panelBreakAfterRow\":" + std::to_string(kPanelBreakAfterRow) + "}";
  return Json(std::move(body));
}

// Tries three sources in order: built summaries, which give a count; a store's quick `frameSpan`,
// which gives none; and the store's full `summary`.
ArchiveApi::Span ArchiveApi::telemetrySpan(archive::ArchiveStore& store) {
  Span span;
  if (summaries_) {
    // Present only once the summaries are built.
    if (const std::optional<PlotSummaries::Facts> facts = summaries_->facts()) {
      span.records = facts->records;
      span.empty = facts->records == 0;
      span.firstMs = facts->firstMs;
      span.lastMs = facts->lastMs;
      return span;
    }
    // Until they are built, a store that can tell its first and last time
    // at once gives them, and the frames go uncounted: counting them takes
    // seconds in a large archive, and the page asks at once.
    if (const std::optional<archive::ArchiveStore::FrameSpan> frames = store.frameSpan({})) {
      span.empty = false;
      span.counted = false;
      span.firstMs = frames->firstMs;
      span.lastMs = frames->lastMs;
      return span;
    }
  }
  // A count is known here, so `counted` keeps its default of true.
  const archive::ArchiveSummary summary = store.summary();
  span.records = summary.telemetryFrames;
  span.empty = summary.telemetryFrames == 0;
  // With no frames, both times stay 0.
  if (!span.empty) span.firstMs = summary.firstMs, span.lastMs = summary.lastMs;
  return span;
}

Answer ArchiveApi::now(archive::ArchiveStore& store) {
  const Span span = telemetrySpan(store);
  // The server's wall clock in milliseconds since the epoch, sent beside the archive's times.
  const std::int64_t serverMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  // `frames` is `null` when uncounted; the first and last times are `null` for an empty archive.
  std::string body =
      "{\"serverMs\":" + std::to_string(serverMs) + ",\"frames\":" + (span.counted ? std::to_string(span.records) : "null") +
      ",\"firstMs\":" + (span.empty ? "null" : std::to_string(span.firstMs)) +
      ",\"lastMs\":" + (span.empty ? "null" : std::to_string(span.lastMs)) + ",\"record\":";
  // The newest frame, looked for behind the newest time of any frame in
  // widening steps.
  std::optional<KeptFrame> newest;
  if (!span.empty) {
    // The steps read `[lastMs, end]`, then the last day, then the last 30 days, and finally the
    // whole archive from `INT64_MIN`. The first step that yields a frame stops the search.
    for (const std::int64_t back : {std::int64_t{0}, kDayMs, 30 * kDayMs, std::int64_t{-1}}) {
      const std::int64_t from = back < 0 ? INT64_MIN : span.lastMs - back;
      if ((newest = LastFrame(store, {from, INT64_MAX}))) break;
    }
  }
  // Closes the object with `"record":null`.
  if (!newest) return Json(body + "null}");
  TelemetryRecord record;
  ArchivedTelemetry telemetry;
  // Decodes the kept bytes with the frame's time and no stations.
  telemetry.decode({newest->bytes, newest->timeMs, {}}, record);
  body += "{\"timeMs\":" + std::to_string(newest->timeMs) + ",\"time\":";
  AppendJsonString(body, FormatReceptionTime(newest->timeMs), TextEncoding::Utf8);
  body += ",\"address\":";
  AppendJsonString(body, record.addressText);
  body += ",\"tag\":";
  AppendJsonString(body, record.tagText);
  body += ",\"stations\":";
  AppendNames(body, newest->stations);
  body += ",\"values\":[";
  for (int i = 0; i < kParameterCount; ++i) {
    const double value = record.values[static_cast<std::size_t>(i)];
    body += i == 0 ? "{\"index\":" : ",{\"index\":";
    body += std::to_string(i) + ",\"text\":";
    // Each parameter's display text uses `.` as its decimal sign, beside the raw value and its
    // limit state.
    AppendJsonString(body, DisplayValueText(i, value, "."), TextEncoding::Utf8);
    body += ",\"value\":" + FormatShortest(value) + ",\"state\":\"" +
            std::string(LimitStateName(limits_.classify(i, value))) + "\"}";
  }
  return Json(body + "]}}");
}

// Walks `[lastMs − kDayMs, lastMs]` and resets `start` at the first frame and at every frame more
// than `kGapMs` after its predecessor. E.g. frames at L−3h, then a run from L−20m to L in short
// steps, give L−20m. With no frame read, `lastMs` itself is returned.
std::int64_t ArchiveApi::lastPassStart(archive::ArchiveStore& store, std::int64_t lastMs) {
  // The records of the day before the newest, the pass being the run
  // behind the last gap; a pass longer than a day is cut to one.
  std::int64_t start = lastMs, previous = INT64_MIN;
  store.forEachTelemetryFrame(
      {lastMs - kDayMs, lastMs},
      [&](const archive::ArchivedFrame& frame) {
        if (previous == INT64_MIN || frame.timeMs - previous > kGapMs) start = frame.timeMs;
        previous = frame.timeMs;
        return true;
      },
      archive::ArchiveStore::Stations::Skip);
  return start;
}

// Parses the range parameters, then fills what the query leaves open. With `wholeWhenAbsent` and
// no named range, missing ends stay unbounded and the span is never read.
bool ArchiveApi::resolveRange(archive::ArchiveStore& store, const Query& query,
                              bool wholeWhenAbsent, archive::TimeRange& range, std::string& error) {
  const RangeRequest request = ReadRangeRequest(query);
  if (!request.error.empty()) {
    error = request.error;
    return false;
  }
  if (wholeWhenAbsent && request.named == NamedRange::None) {
    range = {request.fromMs.value_or(INT64_MIN), request.toMs.value_or(INT64_MAX)};
    return true;
  }
  // The span is read only for a named range or a missing end; with both ends given, `Span{}` goes
  // unused.
  const bool needsSpan = request.named != NamedRange::None || !request.fromMs || !request.toMs;
  const Span span = needsSpan ? telemetrySpan(store) : Span{};
  const std::int64_t last = span.lastMs;
  switch (request.named) {
    case NamedRange::None:
      // Missing ends fall back to the archive's first and last times, both 0 when it is empty.
      range = {request.fromMs.value_or(span.firstMs), request.toMs.value_or(last)};
      break;
    case NamedRange::Pass:
      // An empty archive gives the pass range {0, 0}.
      range = {span.empty ? 0 : lastPassStart(store, last), last};
      break;
    case NamedRange::Day:
      // Named ranges end at the newest record, not at the present time.
      range = {last - kDayMs, last};
      break;
    case NamedRange::Week:
      range = {last - 7 * kDayMs, last};
      break;
    case NamedRange::Month:
      range = {last - 30 * kDayMs, last};
      break;
    case NamedRange::Mission:
      range = {span.firstMs, last};
      break;
  }
  // A start given behind the archive's end names an empty range there.
  range.toMs = std::max(range.toMs, range.fromMs);
  return true;
}

Answer ArchiveApi::plot(archive::ArchiveStore& store, const Query& query) {
  std::string error;
  std::vector<int> parameters;
  // Each `p=` must parse whole as an integer in `[0, kParameterCount)` and name a parameter not
  // already given.
  for (const std::string_view text : query.all("p")) {
    int index = -1;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (failed != std::errc() || end != text.data() + text.size() || index < 0 ||
        index >= kParameterCount)
      return JsonError(400, "p is a parameter's index from 0 to 40");
    if (std::find(parameters.begin(), parameters.end(), index) != parameters.end())
      return JsonError(400, "p names a parameter twice");
    parameters.push_back(index);
  }
  if (parameters.empty() || parameters.size() > kMostPlotParameters)
    return JsonError(400, "a plot has 1 to 8 parameters (p=…)");
  std::int64_t width = 0;
  // Width is the count of plot columns: 1 to 4096, 1000 when absent.
  if (!ReadIntegerParameter(query, "width", 1, kMostPlotWidth, kDefaultPlotWidth, width, error))
    return JsonError(400, error);
  archive::TimeRange range;
  // Absent ends are taken from the span, not left unbounded.
  if (!resolveRange(store, query, false, range, error)) return JsonError(400, error);

  const PlotGrid grid = PlotGrid::Of(range.fromMs, range.toMs, static_cast<int>(width));
  // One `ColumnPicks` per grid column for each parameter, indexed `[parameter][column]`.
  std::vector<std::vector<ColumnPicks>> columns(
      parameters.size(), std::vector<ColumnPicks>(static_cast<std::size_t>(grid.columns)));
  std::vector<std::optional<TimedValue>> before(parameters.size()), after(parameters.size());
  // Reads the records from `fromMs` to `toMs` in time order into the
  // columns, those before the range as the nearest before it, and the
  // first behind it as the nearest after it: memory of the columns only,
  // whatever the range holds.
  const auto readRecords = [&](std::int64_t fromMs, std::int64_t toMs) {
    ArchivedTelemetry telemetry;
    store.forEachTelemetryFrame(
        {fromMs, toMs},
        [&](const archive::ArchivedFrame& frame) {
          const TelemetryBytes bytes = telemetry.bytesOf(frame);
          for (std::size_t i = 0; i < parameters.size(); ++i) {
            const TimedValue value{frame.timeMs,
                                   static_cast<float>(TelemetryValue(parameters[i], bytes))};
            // Frames before the range keep only the latest as `before`, frames after keep `after`,
            // and frames inside feed their column.
            if (frame.timeMs < range.fromMs)
              before[i] = value;
            else if (frame.timeMs > range.toMs)
              after[i] = value;
            else
              columns[i][static_cast<std::size_t>(grid.columnOf(frame.timeMs))].add(value);
          }
          // Returns false once a frame lies past `range.toMs`, so reading stops after the first
          // frame behind the range, and that frame is `after`.
          return frame.timeMs <= range.toMs;
        },
        archive::ArchiveStore::Stations::Skip);
  };
  // The whole buckets inside the range come from the summaries, once built;
  // the records of the parts of a bucket at either end, and those beyond
  // the ends within a gap, from the archive.
  const std::int64_t firstWhole = CeilToBucket(range.fromMs);
  const std::int64_t lastWhole = FloorToBucket(range.toMs + 1) - 1;
  bool fromSummaries = false;
  // Summaries are used only when the grid's columns line up with buckets, at least one whole
  // bucket lies inside, and the summaries are built.
  if (summaries_ && grid.bucketAligned && firstWhole < lastWhole && summaries_->ready()) {
    // Read first, so `before` and the partial first bucket are filled in time order.
    readRecords(range.fromMs - kGapMs, firstWhole - 1);
    fromSummaries = summaries_->addColumns(grid, firstWhole, lastWhole, parameters, columns);
    if (fromSummaries) {
      readRecords(lastWhole + 1, range.toMs + kGapMs);
    } else {
      // `addColumns` refused, so the left edge is discarded before the full read to avoid counting
      // it twice. `after` needs no reset, as the left read ends before `range.toMs`.
      for (auto& parameter : columns) std::fill(parameter.begin(), parameter.end(), ColumnPicks{});
      std::fill(before.begin(), before.end(), std::nullopt);
    }
  }
  if (!fromSummaries) readRecords(range.fromMs - kGapMs, range.toMs + kGapMs);
  std::vector<PlotTrace> traces;
  // Each trace joins the nearest value before, the columns, and the nearest value after.
  for (std::size_t i = 0; i < parameters.size(); ++i)
    traces.push_back(TraceOf(before[i], columns[i], after[i]));

  // Gives the client the resolved range, the grid's first column time and column width, and
  // whether summaries were used.
  std::string body = "{\"fromMs\":" + std::to_string(range.fromMs) +
                     ",\"toMs\":" + std::to_string(range.toMs) +
                     ",\"width\":" + std::to_string(width) +
                     ",\"firstColumnMs\":" + std::to_string(grid.originMs) +
                     ",\"columnMs\":" + std::to_string(grid.columnMs) + ",\"source\":\"" +
                     (fromSummaries ? "summaries" : "records") + "\",\"series\":[";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i];
    const PlotTrace& trace = traces[i];
    body += i == 0 ? "{\"index\":" : ",{\"index\":";
    body += std::to_string(p) + ",\"caption\":";
    AppendJsonString(body, ParameterCatalogue::caption(p), TextEncoding::Utf8);
    body += ",\"unit\":";
    AppendJsonString(body, ParameterCatalogue::unit(p), TextEncoding::Utf8);
    body += ",\"limits\":";
    AppendLimits(body, limits_.at(p));
    body += ",\"t\":[";
    for (std::size_t k = 0; k < trace.t.size(); ++k) {
      if (k != 0) body += ',';
      body += std::to_string(trace.t[k]);
    }
    body += "],\"v\":[";
    for (std::size_t k = 0; k < trace.v.size(); ++k) {
      if (k != 0) body += ',';
      // A time with no value becomes `null` in `v`.
      if (trace.v[k])
        AppendFloat(body, *trace.v[k]);
      else
        body += "null";
    }
    body += "]}";
  }
  return Json(body + "]}");
}

Answer ArchiveApi::stations(archive::ArchiveStore& store, const Query& query) {
  std::string error;
  archive::TimeRange range;
  if (!resolveRange(store, query, false, range, error)) return JsonError(400, error);
  // Counts days inclusively: 23:00 on day D to 01:00 on D+1 is 2 days.
  if ((DayOf(range.toMs) - DayOf(range.fromMs)) / kDayMs + 1 > kMostStationDays)
    return JsonError(400, "a range of stations spans at most 4000 days");
  ReceptionTable table;
  const auto readRecords = [&](std::int64_t fromMs, std::int64_t toMs) {
    store.forEachTelemetryFrame({fromMs, toMs}, [&](const archive::ArchivedFrame& frame) {
      // The count row of the frame's UTC day; each station on the frame adds one reception to it.
      std::vector<std::uint64_t>& day = table.dayOf(frame.timeMs);
      for (const std::string_view station : frame.stations) table.add(day, station, 1);
      return true;
    });
  };
  // The whole buckets inside the range from the summaries, once built; the
  // records of the parts of a bucket at either end from the archive.
  const std::int64_t firstWhole = CeilToBucket(range.fromMs);
  const std::int64_t lastWhole = FloorToBucket(range.toMs + 1) - 1;
  bool fromSummaries = false;
  if (summaries_ && firstWhole < lastWhole && summaries_->ready()) {
    readRecords(range.fromMs, firstWhole - 1);
    fromSummaries = summaries_->addReceptions(firstWhole, lastWhole, table);
    if (fromSummaries)
      readRecords(lastWhole + 1, range.toMs);
    else
      table = {};
  }
  if (!fromSummaries) readRecords(range.fromMs, range.toMs);
  // Columns in the order of the names.
  std::vector<std::size_t> order;
  std::vector<std::string_view> sorted;
  // `order[k]` is the column of the k-th name, used to index every day's count row.
  for (const auto& [name, column] : table.columns) {
    order.push_back(column);
    sorted.push_back(name);
  }
  std::string body = "{\"stations\":";
  AppendNames(body, sorted);
  body += ",\"days\":[";
  bool first = true;
  for (const auto& [dayMs, counts] : table.days) {
    body += first ? "{\"dayMs\":" : ",{\"dayMs\":";
    first = false;
    body += std::to_string(dayMs) + ",\"day\":\"" + DayText(dayMs) + "\",\"receptions\":[";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i != 0) body += ',';
      // A day row shorter than the column count gives 0 for the stations it lacks.
      body += std::to_string(order[i] < counts.size() ? counts[order[i]] : 0);
    }
    body += "]}";
  }
  return Json(body + "],\"source\":\"" + (fromSummaries ? "summaries" : "records") + "\"}");
}

Answer ArchiveApi::passes(archive::ArchiveStore& store, const Query& query) {
  std::string error;
  std::int64_t limit = 0;
  // 1 to 1000 passes, 200 when absent.
  if (!ReadIntegerParameter(query, "limit", 1, kMostPasses, kDefaultPasses, limit, error))
    return JsonError(400, error);
  archive::TimeRange range;
  // Absent ends stay unbounded here.
  if (!resolveRange(store, query, true, range, error)) return JsonError(400, error);
  struct Pass {
    std::int64_t firstMs = 0, lastMs = 0;
    std::uint64_t frames = 0;
    std::set<std::string, std::less<>> stations;
  };
  // The newest `limit` passes, the oldest let go as newer ones come; read
  // from a month, then a year before the range's end, and only where
  // those hold too few passes from its start, so that the newest passes of
  // a long mission are found without reading it whole. A pass cut by such
  // a start is the oldest read, and let go when enough passes follow it.
  std::deque<Pass> kept;
  bool more = false;
  // With no end given, the windows are measured back from the newest record.
  const std::int64_t newest = range.toMs == INT64_MAX ? telemetrySpan(store).lastMs : range.toMs;
  for (const std::int64_t back : {30 * kDayMs, 365 * kDayMs, std::int64_t{-1}}) {
    // The window reaches the range's start, or the last step reads everything.
    const bool whole = back < 0 || newest - back <= range.fromMs;
    // Each wider window is read from scratch.
    kept.clear();
    std::uint64_t found = 0;
    store.forEachTelemetryFrame({whole ? range.fromMs : newest - back, range.toMs},
                                [&](const archive::ArchivedFrame& frame) {
                                  // A frame more than `kGapMs` after the newest pass's last frame
                                  // starts a new pass. The deque is held at `limit` by dropping
                                  // its oldest.
                                  if (kept.empty() || frame.timeMs - kept.back().lastMs > kGapMs) {
                                    if (kept.size() == static_cast<std::size_t>(limit))
                                      kept.pop_front();
                                    kept.push_back({frame.timeMs, frame.timeMs, 0, {}});
                                    // Counts every pass begun in the window, dropped ones
                                    // included.
                                    ++found;
                                  }
                                  Pass& pass = kept.back();
                                  pass.lastMs = frame.timeMs;
                                  ++pass.frames;
                                  for (const std::string_view station : frame.stations)
                                    if (pass.stations.find(station) == pass.stations.end())
                                      pass.stations.emplace(station);
                                  return true;
                                });
    // With limit 200, a 30-day window holding 150 passes is widened to a year. One holding 201
    // sets `more` and stops, the possibly cut first pass having been dropped.
    more = found > static_cast<std::uint64_t>(limit);
    if (whole || more) break;
  }
  std::string body = "{\"passes\":[";
  // Written newest first.
  for (auto pass = kept.rbegin(); pass != kept.rend(); ++pass) {
    body += pass == kept.rbegin() ? "{\"firstMs\":" : ",{\"firstMs\":";
    body += std::to_string(pass->firstMs) + ",\"lastMs\":" + std::to_string(pass->lastMs) +
            ",\"first\":\"" + FormatReceptionTime(pass->firstMs) + "\",\"last\":\"" +
            FormatReceptionTime(pass->lastMs) + "\",\"frames\":" + std::to_string(pass->frames) +
            ",\"stations\":";
    AppendNames(body, pass->stations);
    body += '}';
  }
  return Json(body + "],\"more\":" + (more ? "true" : "false") + "}");
}

StreamAnswer ArchiveApi::download(std::string_view name, const Query& query) {
  StreamAnswer answer;
  const bool json = name == "records.jsonl";
  if (!json && name != "records.csv") {
    answer.head = JsonError(404, "no such download: /api/" + VisibleText(name));
    return answer;
  }
  std::string error;
  std::int64_t withTime = 0;
  // `withTime` must be 0 or 1; 0 when absent.
  if (!ReadIntegerParameter(query, "withTime", 0, 1, 0, withTime, error)) {
    answer.head = JsonError(400, error);
    return answer;
  }
  archive::TimeRange range;
  try {
    // Only the range is resolved with a pooled store under the deadline; the records are streamed
    // later through a store of their own.
    if (!withStore(AnswerDeadlines::Clock::now() + answerBudget_,
                   [&](archive::ArchiveStore& store) {
                     // `withStore` returns this flag, and false means a 400 with `error`.
                     return resolveRange(store, query, true, range, error);
                   })) {
      answer.head = JsonError(400, error);
      return answer;
    }
  } catch (const AnswerTookTooLong&) {
    answer.head = TooLong();
    return answer;
  } catch (const archive::ArchiveError& failure) {
    answer.head =
        JsonError(500, "cannot read the archive " + archive::ShownArchiveName(pool_.name()) + ": " +
                           failure.message);
    return answer;
  }
  answer.head.contentType = json ? "application/x-ndjson" : "text/csv";
  // Nothing is read yet; the records are read when the server calls `writeTo` on this body.
  answer.body = std::make_unique<RecordsBody>(pool_.name(), range, json, withTime != 0);
  answer.fileName = json ? "quorvex-records.jsonl" : "quorvex-records.csv";
  return answer;
}

}  // namespace quorvex::serve
