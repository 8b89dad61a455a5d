#include "analysis/plot_load.h"

#include "decoder/log_set.h"

namespace quorvex {

std::vector<PlotLoadFailure> LoadPlotColumns(
    std::vector<std::string> paths, PlotColumns& columns,
    const std::function<void(const std::string& path)>& beforeLog) {
  SortLogSet(paths);
  std::vector<PlotLoadFailure> failures;
  ReaderState state;
  LogReader reader;
  PlotColumnsSink sink(columns);
  for (const std::string& path : paths) {
    if (beforeLog) beforeLog(path);
    const LogReadResult result = reader.decodeFile(state, sink, path);
    if (!result.opened || !result.error.empty())
      failures.push_back({path, result.opened, result.error});
  }
  columns.finish();
  return failures;
}

}  // namespace quorvex
