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
#include "serve/api/answer_deadlines.h"
#include "serve/api/plot_summaries.h"
#include "serve/http/api_handler.h"

namespace quorvex::serve {

// A read-only store with the stop that reaches it from its opening on.
struct PooledStore {
  std::unique_ptr<archive::ArchiveStop> stop = std::make_unique<archive::ArchiveStop>();
  std::unique_ptr<archive::ArchiveStore> store;  // let go before its stop
};

// Read-only stores of one archive, kept between requests.
class StorePool {
 public:
  explicit StorePool(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // A store kept, or else a stop without a store, for `open`.
  PooledStore take();
  // Opens the store where there is none; throws archive::ArchiveError.
  void open(PooledStore& held) const;
  // A store that served without an error and was never stopped.
  void giveBack(PooledStore held);
  // Lets go of the stores kept: after an error, those that stood beside
  // the one that failed (a server restarted) are likely gone too.
  void clear();

 private:
  static constexpr std::size_t kMostKept = 4;
  std::string name_;
  std::mutex mutex_;
  std::vector<PooledStore> idle_;
};

class ArchiveApi : public ApiHandler {
 public:
  struct Options {
    // Plots of whole buckets read the summaries once built; without, every
    // plot reads its records.
    bool summaries = true;
    // The time an answer may take (a download's until its body begins):
    // what the archive is still working on then is stopped, and the
    // answer is 503.
    std::chrono::milliseconds answerBudget{10'000};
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
  // Bytes the plot summaries hold, and of them the receptions by station.
  std::size_t summaryBytes() const;
  std::size_t receptionSummaryBytes() const;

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
  // with a store opened anew. Both are stopped at the answer's deadline,
  // and then throw AnswerTookTooLong.
  template <typename Answer>
  auto withStore(AnswerDeadlines::Clock::time_point deadline, const Answer& answer);
  bool resolveRange(archive::ArchiveStore& store, const Query& query, bool wholeWhenAbsent,
                    archive::TimeRange& range, std::string& error);

  StorePool pool_;
  LimitTable limits_;
  std::chrono::milliseconds answerBudget_;
  AnswerDeadlines deadlines_;
  std::unique_ptr<archive::ArchiveWatch> watch_;
  std::unique_ptr<PlotSummaries> summaries_;
};

}  // namespace quorvex::serve
