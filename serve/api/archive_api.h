#pragma once

// The web view's answers from an archive: the JSON API (docs/web-api.md),
// the downloads of a range, and the changes the event streams tell. Every
// answer reads the archive as it is when asked, through read-only
// connections kept for the next request; nothing writes it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/limits.h"
#include "archive/store/archive_store.h"
#include "archive/store/archive_watch.h"
#include "serve/api/plot_summaries.h"
#include "serve/http/api_handler.h"

namespace quorvex::serve {

// Read-only stores of one archive, kept between requests.
class StorePool {
 public:
  explicit StorePool(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // A store to use and give back; throws archive::ArchiveError.
  std::unique_ptr<archive::ArchiveStore> take();
  // A store that served without an error.
  void giveBack(std::unique_ptr<archive::ArchiveStore> store);
  // Lets go of the stores kept: after an error, those that stood beside
  // the one that failed (a server restarted) are likely gone too.
  void clear();

 private:
  static constexpr std::size_t kMostKept = 4;
  std::string name_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<archive::ArchiveStore>> idle_;
};

class ArchiveApi : public ApiHandler {
 public:
  struct Options {
    // Plots of whole buckets read the summaries once built; without, every
    // plot reads its records.
    bool summaries = true;
  };

  // Opens the archive read-only (throws archive::ArchiveError with the
  // operator's words) and starts the summaries' build.
  static std::unique_ptr<ArchiveApi> Open(const std::string& archive, const LimitTable& limits);
  static std::unique_ptr<ArchiveApi> Open(const std::string& archive, const LimitTable& limits,
                                          Options options);
  // Stops the summaries' build; the server's threads have let go of the
  // handler before (stopWaiting ends the watch thread's wait).
  ~ArchiveApi() override;

  Answer get(std::string_view name, const Query& query) override;
  StreamAnswer download(std::string_view name, const Query& query) override;
  bool waitForChange(std::chrono::milliseconds most) override;
  void stopWaiting() override;
  std::string nowJson() override;

  // Waits at most `most` for the plot summaries; true once they are built.
  bool waitForSummaries(std::chrono::milliseconds most) const;
  // Bytes the plot summaries hold.
  std::size_t summaryBytes() const;

 private:
  ArchiveApi(const std::string& archive, const LimitTable& limits, Options options);

  struct Span;
  Span telemetrySpan(archive::ArchiveStore& store);
  Answer parameters();
  Answer now(archive::ArchiveStore& store);
  Answer plot(archive::ArchiveStore& store, const Query& query);
  Answer stations(archive::ArchiveStore& store, const Query& query);
  Answer passes(archive::ArchiveStore& store, const Query& query);
  std::int64_t lastPassStart(archive::ArchiveStore& store, std::int64_t lastMs);
  // Calls `answer` with a store of the pool; where it throws, once more
  // with a store opened anew.
  template <typename Answer>
  auto withStore(const Answer& answer);
  bool resolveRange(archive::ArchiveStore& store, const Query& query, bool wholeWhenAbsent,
                    archive::TimeRange& range, std::string& error);

  StorePool pool_;
  LimitTable limits_;
  std::unique_ptr<archive::ArchiveWatch> watch_;
  std::unique_ptr<PlotSummaries> summaries_;
};

}  // namespace quorvex::serve
