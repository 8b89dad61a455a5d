#pragma once

// The plot summaries: for each bucket of kSummaryBucketMs (an hour) that holds
// telemetry records, the first, last, smallest and largest value of every
// parameter with their times, so that a plot whose pixel columns span whole
// buckets (months, a mission) is answered without reading its records; and
// the receptions of each station in the bucket, so that receptions per
// station and day are too. They live in the server's memory, some 1 KB a
// bucket: built by one pass over the archive on a thread of their own at
// the start, and folded forward from the earliest frame each change of the
// archive added.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/store/archive_store.h"
#include "decoder/frame_interpreter.h"
#include "decoder/parameter_catalogue.h"
#include "serve/api/plot_reduction.h"

namespace quorvex::serve {

// The 41 values of a telemetry frame as a plot draws them: the decoder's
// doubles as floats, as the plot's columns keep them.
std::array<float, kParameterCount> PlotValues(TelemetryBytes frame);

struct SummaryBucket {
  std::int64_t startMs = 0;  // a multiple of kSummaryBucketMs
  std::uint32_t records = 0;
  std::int64_t firstMs = 0, lastMs = 0;
  std::array<float, kParameterCount> first{}, last{}, min{}, max{};
  // Times of the smallest and largest values, in milliseconds after startMs.
  std::array<std::uint32_t, kParameterCount> minAfter{}, maxAfter{};
  // Receptions in the bucket by station: the station's number among the
  // names of those who built it, and its count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> receptions;

  // The picks of parameter `p`, a column's view of the bucket.
  ColumnPicks picks(int p) const;
};

// Station names, each kept once, by number.
class StationNames {
 public:
  std::uint32_t numberOf(std::string_view name);
  const std::string& name(std::uint32_t number) const { return names_[number]; }
  std::size_t memoryBytes() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> numbers_;
  std::vector<std::string> names_;
};

// Folds records, in time order, into buckets.
class SummaryBuilder {
 public:
  void add(std::int64_t timeMs, const std::array<float, kParameterCount>& values,
           std::span<const std::string_view> stations = {});
  // The buckets made, in time order; the builder is then empty.
  std::vector<SummaryBucket> take();
  // The names the buckets' receptions are numbered by.
  const StationNames& stations() const { return stations_; }

 private:
  std::vector<SummaryBucket> buckets_;
  StationNames stations_;
};

// Receptions per station and UTC day, as the stations answer lists them.
struct ReceptionTable {
  std::map<std::string, std::size_t, std::less<>> columns;  // name: column
  std::map<std::int64_t, std::vector<std::uint64_t>> days;  // day's start: counts by column
  // A record at `timeMs` lists its day.
  std::vector<std::uint64_t>& dayOf(std::int64_t timeMs);
  void add(std::vector<std::uint64_t>& day, std::string_view station, std::uint64_t count);
};

class PlotSummaries {
 public:
  // Opens a read-only store of the archive, cancelled at `stop`.
  using OpenStore = std::function<std::unique_ptr<archive::ArchiveStore>(archive::ArchiveStop*)>;

  // Starts building on a thread of its own.
  explicit PlotSummaries(OpenStore open);
  ~PlotSummaries();
  PlotSummaries(const PlotSummaries&) = delete;
  PlotSummaries& operator=(const PlotSummaries&) = delete;

  // After a change of the archive that added frames from `earliestMs` on
  // (INT64_MIN: not known): once built, the buckets from there on are read
  // again before this returns; a change of unknown time, or one while the
  // summaries are built, is folded in on their thread.
  void refold(std::int64_t earliestMs);

  bool ready() const;
  // Waits at most `most` for the summaries to be ready; true when they are.
  bool waitUntilReady(std::chrono::milliseconds most) const;

  // Adds the buckets from `fromMs` to `toMs` (both bucket bounds) to the
  // columns of `grid` (one vector of grid.columns per parameter, in the
  // order of `parameters`), when ready; false, with nothing added, when
  // not.
  bool addColumns(const PlotGrid& grid, std::int64_t fromMs, std::int64_t toMs,
                  std::span<const int> parameters,
                  std::vector<std::vector<ColumnPicks>>& columns) const;

  // Adds the receptions of the buckets from `fromMs` to `toMs` (both
  // bucket bounds) to `table`, when ready; false, with nothing added, when
  // not.
  bool addReceptions(std::int64_t fromMs, std::int64_t toMs, ReceptionTable& table) const;

  // What the summaries know of the archive's telemetry records, when ready.
  struct Facts {
    std::uint64_t records = 0;
    std::int64_t firstMs = 0, lastMs = 0;  // both 0 without records
  };
  std::optional<Facts> facts() const;

  // Bytes the buckets hold, and of them their receptions and the station
  // names.
  std::size_t memoryBytes() const;
  std::size_t receptionBytes() const;

 private:
  void run();
  // Reads the buckets from the one of `fromMs` on (all for INT64_MIN) and
  // puts them in place of those held; false when the archive could not be
  // read.
  bool rebuildFrom(std::int64_t fromMs);
  // The receptions' and names' own allocations; under dataMutex_.
  std::size_t receptionHeapBytes() const;
  // The buckets that begin from `fromMs` to `toMs`; under dataMutex_.
  std::span<const SummaryBucket> bucketsIn(std::int64_t fromMs, std::int64_t toMs) const;

  OpenStore open_;
  archive::ArchiveStop stop_;

  mutable std::shared_mutex dataMutex_;
  std::vector<SummaryBucket> buckets_;
  StationNames stations_;
  Facts facts_;

  mutable std::mutex stateMutex_;
  mutable std::condition_variable stateChanged_;
  bool ready_ = false;
  bool full_ = true;                        // a whole build is asked
  std::int64_t pendingFromMs_ = INT64_MAX;  // a fold asked while not ready
  bool stopping_ = false;
  std::thread thread_;  // last: started once all the above stand
};

}  // namespace quorvex::serve
