/*
 * Decodes or counts a set of logs one after another with a single LogReader and sums their
 * statistics into one LogSetResult. Each of the three entry points hands WalkLogSet a lambda that
 * reads one log. WalkLogSet sorts the paths with SortLogSet, runs the callbacks around each log,
 * and offsets each log's progress by the bytes of the logs read before it. The walk ends early
 * when beforeLog or afterLog returns false, or when a log comes back stopped.
 */
#include "decoder/log_set.h"

#include <algorithm>

namespace quorvex {
namespace {

// Lowers only ASCII A to Z and works on the unsigned byte, so bytes above 127 compare by their
// value rather than as negative chars.
unsigned char FoldCase(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

namespace {

// The walk over a set that decoding and counting share; `readLog` reads one
// log with the reader and the progress callback it is given.
template <typename ReadLog>
LogSetResult WalkLogSet(std::vector<std::string> paths, const LogSetCallbacks& callbacks,
                        ReadLog readLog) {
  // Sorts the function's own copy of the paths, never the caller's vector.
  SortLogSet(paths);
  LogSetResult set;
  // One reader serves the whole set; its buffer is allocated once.
  LogReader reader;
  reader.setRegularFilesOnly(callbacks.regularFilesOnly);
  if (callbacks.stopRequested) reader.setStopRequest(callbacks.stopRequested);
  // Running total of the logs already read, so progress covers the whole set: after a 1000-byte
  // log, 200 bytes into the next one reports 1200. With no progress callback, the reader gets an
  // empty one.
  std::uint64_t bytesBefore = 0;
  ProgressCallback progress;
  if (callbacks.progress)
    progress = [&](std::uint64_t bytesRead) { callbacks.progress(bytesBefore + bytesRead); };
  for (const std::string& path : paths) {
    // A refusal here stops the set before this log is read, so it is not counted in logsDecoded.
    if (callbacks.beforeLog && !callbacks.beforeLog(path)) {
      set.stopped = true;
      break;
    }
    const LogReadResult result = readLog(reader, path, progress);
    // The bytes of a failed or stopped log still move the progress offset on.
    bytesBefore += result.statistics.bytes;
    // Counts every log that was tried, failed ones included.
    ++set.logsDecoded;
    // A log counts as failed if it was not opened or if it carries an error text.
    if (!result.opened || !result.error.empty()) ++set.logsFailed;
    set.statistics.add(result.statistics);
    // afterLog is called before result.stopped is checked, so it still hears about a log that a
    // stop request cut off.
    if ((callbacks.afterLog && !callbacks.afterLog(path, result)) || result.stopped) {
      set.stopped = true;
      break;
    }
  }
  return set;
}

}  // namespace

LogSetResult DecodeLogSet(std::vector<std::string> paths, ReaderState& state, RecordSink& sink,
                          const LogSetCallbacks& callbacks) {
  return WalkLogSet(std::move(paths), callbacks,
                    [&](LogReader& reader, const std::string& path, const ProgressCallback& progress) {
                      return reader.decodeFile(state, sink, path, progress);
                    });
}

LogSetResult DecodeLogSet(std::vector<std::string> paths, ReaderState& state,
                          SplitRecordSink& sink, const LogSetCallbacks& callbacks, int threads) {
  return WalkLogSet(std::move(paths), callbacks,
                    [&](LogReader& reader, const std::string& path, const ProgressCallback& progress) {
                      return reader.decodeFile(state, sink, path, progress, threads);
                    });
}

LogSetResult CountLogSet(std::vector<std::string> paths, const LogSetCallbacks& callbacks,
                         int threads) {
  return WalkLogSet(std::move(paths), callbacks,
                    [threads](LogReader& reader, const std::string& path,
                              const ProgressCallback& progress) {
                      return reader.countFile(path, progress, threads);
                    });
}

// Folds case byte by byte; on a shared prefix the shorter path comes first, so "a" sorts before
// "A1".
bool LogPathLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return FoldCase(x) < FoldCase(y); });
}

void SortLogSet(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return LogPathLess(a, b); });
}

}  // namespace quorvex
