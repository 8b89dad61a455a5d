#include "analysis/plot_load.h"

#include "decoder/log_set.h"

namespace quorvex {

std::vector<PlotLoadFailure> LoadPlotColumns(
    std::vector<std::string> paths, PlotColumns& columns,
    const std::function<void(const std::string& path)>& beforeLog) {
  std::vector<PlotLoadFailure> failures;
  ReaderState state;
  PlotColumnsSink sink(columns);
  LogSetCallbacks callbacks;
  if (beforeLog)
    callbacks.beforeLog = [&beforeLog](const std::string& path) {
      beforeLog(path);
      return true;
    };
  callbacks.afterLog = [&failures](const std::string& path, const LogReadResult& result) {
    if (!result.opened || !result.error.empty())
      failures.push_back({path, result.opened, result.error});
    return true;
  };
  // A large log is decoded in two halves at once.
  DecodeLogSet(std::move(paths), state, sink, callbacks, 2);
  columns.finish();
  return failures;
}

}  // namespace quorvex
