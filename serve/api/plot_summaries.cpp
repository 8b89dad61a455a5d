/*
 * Keeps in memory, per hour, summaries of every parameter and reception counts per station; they
 * are built on a thread of their own and refreshed after changes of the archive. SummaryBuilder
 * folds frames, in time order, into buckets that number stations by its own names. rebuildFrom
 * reads the archive from a bucket boundary on, renumbers the stations into the names held under
 * the exclusive data lock, and puts the new buckets in place of those from that start on. run and
 * refold coordinate through stateMutex_: full_ and pendingFromMs_ ask for work while the summaries
 * are not ready_. addColumns, addReceptions and facts answer only once the summaries are ready,
 * under a shared lock.
 */
#include "serve/api/plot_summaries.h"

#include <algorithm>
#include <utility>

#include "archive_records/archive_records.h"

namespace quorvex::serve {
namespace {

// Floors to the bucket start: -1 ms gives q 0 and a negative remainder, so the start is
// -3,600,000.
constexpr std::int64_t BucketOf(std::int64_t timeMs) {
  const std::int64_t q = timeMs / kSummaryBucketMs;
  return (timeMs % kSummaryBucketMs < 0 ? q - 1 : q) * kSummaryBucketMs;
}

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

// A failed build is tried again after this.
constexpr std::chrono::seconds kRetryAfterFailure{1};

}  // namespace

// Each parameter's decoded double is narrowed to float, the type a bucket keeps.
std::array<float, kParameterCount> PlotValues(TelemetryBytes frame) {
  std::array<float, kParameterCount> values;
  for (int p = 0; p < kParameterCount; ++p)
    values[static_cast<std::size_t>(p)] = static_cast<float>(TelemetryValue(p, frame));
  return values;
}

// The extremes' times are stored as offsets from startMs; here they are made absolute again.
ColumnPicks SummaryBucket::picks(int p) const {
  const auto i = static_cast<std::size_t>(p);
  ColumnPicks picks;
  picks.any = records != 0;
  picks.first = {firstMs, first[i]};
  picks.last = {lastMs, last[i]};
  picks.min = {startMs + minAfter[i], min[i]};
  picks.max = {startMs + maxAfter[i], max[i]};
  return picks;
}

// A new name gets the next number, its index in names_. The map's key is its own copy of the name,
// so the vector may grow without invalidating it.
std::uint32_t StationNames::numberOf(std::string_view name) {
  const auto found = numbers_.find(name);
  if (found != numbers_.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  numbers_.emplace(names_.back(), number);
  return number;
}

// An estimate, not a measurement: each name is counted twice, in the vector and as a map key, each
// with a terminator, and each map node is reckoned at a key and two pointers.
std::size_t StationNames::memoryBytes() const {
  std::size_t bytes = names_.capacity() * sizeof(std::string) +
                      numbers_.bucket_count() * sizeof(void*) +
                      numbers_.size() * (sizeof(std::string) + 2 * sizeof(void*));
  for (const std::string& name : names_) bytes += 2 * (name.capacity() + 1);
  return bytes;
}

void SummaryBuilder::add(std::int64_t timeMs, const std::array<float, kParameterCount>& values,
                         std::span<const std::string_view> stations) {
  // `after` is below kSummaryBucketMs, so it fits in 32 bits.
  const std::int64_t start = BucketOf(timeMs);
  const auto after = static_cast<std::uint32_t>(timeMs - start);
  // A new bucket begins whenever the start differs from that of the last bucket. Records out of
  // time order would start a second bucket for an hour already held.
  if (buckets_.empty() || buckets_.back().startMs != start) {
    SummaryBucket& bucket = buckets_.emplace_back();
    bucket.startMs = start;
    bucket.records = 1;
    bucket.firstMs = bucket.lastMs = timeMs;
    bucket.first = bucket.last = bucket.min = bucket.max = values;
    bucket.minAfter.fill(after);
    bucket.maxAfter.fill(after);
  } else {
    // The same rule as a column's picks: the earliest of equal extremes.
    SummaryBucket& bucket = buckets_.back();
    ++bucket.records;
    bucket.lastMs = timeMs;
    bucket.last = values;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] < bucket.min[i]) bucket.min[i] = values[i], bucket.minAfter[i] = after;
      if (values[i] > bucket.max[i]) bucket.max[i] = values[i], bucket.maxAfter[i] = after;
    }
  }
  // A bucket is heard by a few stations: looked for one by one.
  auto& receptions = buckets_.back().receptions;
  for (const std::string_view station : stations) {
    const std::uint32_t number = stations_.numberOf(station);
    const auto found = std::find_if(receptions.begin(), receptions.end(),
                                    [&](const auto& count) { return count.first == number; });
    if (found == receptions.end())
      receptions.emplace_back(number, 1);
    else
      ++found->second;
  }
}

std::vector<SummaryBucket> SummaryBuilder::take() {
  std::vector<SummaryBucket> buckets;
  // Only the buckets are handed over; the names stay, so that the numbers in the taken buckets can
  // still be looked up through stations().
  buckets.swap(buckets_);
  return buckets;
}

// Floors to the start of the UTC day: -1 ms maps to the day that starts at -86,400,000. operator[]
// makes an empty row for a day not yet listed.
std::vector<std::uint64_t>& ReceptionTable::dayOf(std::int64_t timeMs) {
  const std::int64_t q = timeMs / kDayMs;
  return days[(timeMs % kDayMs < 0 ? q - 1 : q) * kDayMs];
}

void ReceptionTable::add(std::vector<std::uint64_t>& day, std::string_view station,
                         std::uint64_t count) {
  auto found = columns.find(station);
  // Columns are numbered in the order names are first seen (0, 1, 2…). A row grows only as far as
  // the columns it uses, so rows of earlier days may be shorter.
  if (found == columns.end()) found = columns.emplace(std::string(station), columns.size()).first;
  if (day.size() <= found->second) day.resize(found->second + 1);
  day[found->second] += count;
}

// thread_ is declared last, so it is initialised last, and run only starts once all the other
// members exist.
PlotSummaries::PlotSummaries(OpenStore open) : open_(std::move(open)), thread_([this] { run(); }) {}

// stopping_ is set under the lock so that run's wait sees it; stop_.stop() cancels an archive read
// under way before the join waits for the thread.
PlotSummaries::~PlotSummaries() {
  {
    const std::lock_guard lock(stateMutex_);
    stopping_ = true;
  }
  stateChanged_.notify_all();
  stop_.stop();
  thread_.join();
}

void PlotSummaries::run() {
  std::unique_lock lock(stateMutex_);
  for (;;) {
    // Once the summaries are ready, pendingFromMs_ alone no longer wakes this thread; refold then
    // rebuilds on the caller's thread.
    stateChanged_.wait(
        lock, [this] { return stopping_ || full_ || (!ready_ && pendingFromMs_ != INT64_MAX); });
    if (stopping_) return;
    std::int64_t from = INT64_MIN;
    if (full_)
      full_ = false, pendingFromMs_ = INT64_MAX;
    else
      from = std::exchange(pendingFromMs_, INT64_MAX);
    // The state lock is dropped while reading, so that refold, ready and waitUntilReady do not
    // block on the archive.
    lock.unlock();
    const bool read = rebuildFrom(from);
    lock.lock();
    if (!read) {
      // Built whole again, once the archive can be read.
      stateChanged_.wait_for(lock, kRetryAfterFailure, [this] { return stopping_; });
      full_ = true;
      continue;
    }
    // A request that came during the build keeps the summaries not ready, and the loop builds
    // again.
    if (!full_ && pendingFromMs_ == INT64_MAX) {
      ready_ = true;
      stateChanged_.notify_all();
    }
  }
}

void PlotSummaries::refold(std::int64_t earliestMs) {
  // INT64_MAX stands for no frames added, so there is nothing to fold.
  if (earliestMs == INT64_MAX) return;
  {
    const std::lock_guard lock(stateMutex_);
    if (stopping_) return;
    if (earliestMs == INT64_MIN) {
      ready_ = false;
      full_ = true;
      stateChanged_.notify_all();
      return;
    }
    if (!ready_) {
      // Folds asked while not ready merge into the earliest start: asks from 5,000 and then 2,000
      // leave 2,000.
      pendingFromMs_ = std::min(pendingFromMs_, earliestMs);
      stateChanged_.notify_all();
      return;
    }
  }
  if (!rebuildFrom(earliestMs)) {
    const std::lock_guard lock(stateMutex_);
    ready_ = false;
    full_ = true;
    stateChanged_.notify_all();
  }
}

bool PlotSummaries::rebuildFrom(std::int64_t fromMs) {
  // Rounded down to its bucket's start, so that the first bucket is read whole and replaces the
  // one held.
  const std::int64_t start = fromMs == INT64_MIN ? INT64_MIN : BucketOf(fromMs);
  SummaryBuilder builder;
  try {
    std::unique_ptr<archive::ArchiveStore> store = open_(&stop_);
    ArchivedTelemetry telemetry;
    store->forEachTelemetryFrame({start, INT64_MAX}, [&](const archive::ArchivedFrame& frame) {
      builder.add(frame.timeMs, PlotValues(telemetry.bytesOf(frame)), frame.stations);
      return true;
    });
  } catch (const archive::ArchiveError&) {
    return false;
  }
  std::vector<SummaryBucket> read = builder.take();
  // The exclusive lock is taken only after the read, so readers wait only for the renumbering and
  // the splice.
  const std::unique_lock lock(dataMutex_);
  // Numbered as the names held number them.
  std::vector<std::uint32_t> numbers;
  // The builder's station numbers are its own; `numbers` caches each one's translation, with
  // UINT32_MAX meaning not yet translated.
  for (SummaryBucket& bucket : read) {
    for (auto& count : bucket.receptions) {
      if (numbers.size() <= count.first) numbers.resize(count.first + 1, UINT32_MAX);
      std::uint32_t& number = numbers[count.first];
      if (number == UINT32_MAX) number = stations_.numberOf(builder.stations().name(count.first));
      count.first = number;
    }
    bucket.receptions.shrink_to_fit();
  }
  // The held buckets from `start` on are dropped and the new ones, all from `start` on, are
  // appended, so the vector stays sorted by start. With INT64_MIN every held bucket is dropped.
  const auto kept = std::lower_bound(
      buckets_.begin(), buckets_.end(), start,
      [](const SummaryBucket& bucket, std::int64_t time) { return bucket.startMs < time; });
  buckets_.erase(kept, buckets_.end());
  if (buckets_.empty())
    buckets_ = std::move(read);
  else
    buckets_.insert(buckets_.end(), read.begin(), read.end());
  // A whole build lets go of the room a growing vector keeps spare.
  if (start == INT64_MIN) buckets_.shrink_to_fit();
  // The facts are recounted over all the buckets after each rebuild.
  facts_ = {};
  for (const SummaryBucket& bucket : buckets_) facts_.records += bucket.records;
  if (!buckets_.empty())
    facts_.firstMs = buckets_.front().firstMs, facts_.lastMs = buckets_.back().lastMs;
  return true;
}

bool PlotSummaries::ready() const {
  const std::lock_guard lock(stateMutex_);
  return ready_;
}

bool PlotSummaries::waitUntilReady(std::chrono::milliseconds most) const {
  std::unique_lock lock(stateMutex_);
  return stateChanged_.wait_for(lock, most, [this] { return ready_; });
}

std::span<const SummaryBucket> PlotSummaries::bucketsIn(std::int64_t fromMs,
                                                      std::int64_t toMs) const {
  const auto byStart = [](const SummaryBucket& bucket, std::int64_t time) {
    return bucket.startMs < time;
  };
  const auto begin = std::lower_bound(buckets_.begin(), buckets_.end(), fromMs, byStart);
  // Searching for toMs + 1 makes toMs inclusive: the span holds the buckets that start from fromMs
  // to toMs.
  const auto end = std::lower_bound(begin, buckets_.end(), toMs + 1, byStart);
  return {begin, end};
}

bool PlotSummaries::addColumns(const PlotGrid& grid, std::int64_t fromMs, std::int64_t toMs,
                               std::span<const int> parameters,
                               std::vector<std::vector<ColumnPicks>>& columns) const {
  if (!ready()) return false;
  const std::shared_lock lock(dataMutex_);
  for (const SummaryBucket& bucket : bucketsIn(fromMs, toMs)) {
    // The column comes from the bucket's start, which needs a bucket-aligned grid and `columns`
    // vectors of grid.columns each.
    const auto column = static_cast<std::size_t>(grid.columnOf(bucket.startMs));
    for (std::size_t i = 0; i < parameters.size(); ++i)
      columns[i][column].add(bucket.picks(parameters[i]));
  }
  return true;
}

bool PlotSummaries::addReceptions(std::int64_t fromMs, std::int64_t toMs,
                                  ReceptionTable& table) const {
  if (!ready()) return false;
  const std::shared_lock lock(dataMutex_);
  for (const SummaryBucket& bucket : bucketsIn(fromMs, toMs)) {
    // A day is a whole number of hours, so each bucket lies inside one day and is listed under the
    // day of its start.
    std::vector<std::uint64_t>& day = table.dayOf(bucket.startMs);
    for (const auto& [station, count] : bucket.receptions)
      table.add(day, stations_.name(station), count);
  }
  return true;
}

std::optional<PlotSummaries::Facts> PlotSummaries::facts() const {
  if (!ready()) return std::nullopt;
  const std::shared_lock lock(dataMutex_);
  return facts_;
}

std::size_t PlotSummaries::memoryBytes() const {
  const std::shared_lock lock(dataMutex_);
  return buckets_.capacity() * sizeof(SummaryBucket) + receptionHeapBytes();
}

std::size_t PlotSummaries::receptionBytes() const {
  const std::shared_lock lock(dataMutex_);
  // sizeof(SummaryBucket::receptions) counts only the vector objects within the buckets; their
  // elements and the names come from receptionHeapBytes.
  return buckets_.capacity() * sizeof(SummaryBucket::receptions) + receptionHeapBytes();
}

std::size_t PlotSummaries::receptionHeapBytes() const {
  std::size_t bytes = stations_.memoryBytes();
  for (const SummaryBucket& bucket : buckets_)
    bytes += bucket.receptions.capacity() * sizeof bucket.receptions[0];
  return bytes;
}

}  // namespace quorvex::serve
