#include "analysis/plot_load.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "decoder/log_set.h"

namespace quorvex {

std::vector<PlotLoadFailure> LoadPlotColumns(
    std::vector<std::string> paths, PlotColumns& columns,
    const std::function<void(const std::string& path)>& beforeLog) {
  std::vector<PlotLoadFailure> failures;
  // Room for as many records as the logs could hold; what is never written
  // takes no memory, and the columns do not grow and copy themselves.
  std::uint64_t bytes = 0;
  for (const std::string& path : paths) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      const std::uintmax_t size = std::filesystem::file_size(path, error);
      if (!error) bytes += size;
    }
  }
  if (columns.empty())
    columns.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes / kLeastLogBytesPerRecord, kMostReservedRecords)));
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
