#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/log_reader.h"

namespace quorvex {

// What the caller of DecodeLogSet hears while a set is decoded. Every member
// may be left empty. Returning false from beforeLog or afterLog stops the set
// there; the logs after it are not decoded.
struct LogSetCallbacks {
  // Before each log is decoded, with its path.
  std::function<bool(const std::string& path)> beforeLog;
  // After each log, with its path, its statistics and why it could not be
  // opened or read ("" when it could).
  std::function<bool(const std::string& path, const LogReadResult& result)> afterLog;
  // The bytes read so far over the whole set, as reading goes on.
  std::function<void(std::uint64_t bytesRead)> progress;
  // Asked as reading goes on, inside a log too; true stops the set there.
  std::function<bool()> stopRequested;
  // Only regular files are read; anything else (a FIFO among them, which
  // would wait for a writer) is reported as a log that cannot be opened.
  bool regularFilesOnly = false;
};

struct LogSetResult {
  LogStatistics statistics;  // of all logs decoded
  std::size_t logsDecoded = 0;
  std::size_t logsFailed = 0;  // could not be opened, or a read failed
  bool stopped = false;        // a callback or a stop request stopped the set
};

// Decodes a log set into `sink`: the paths in decoding order (SortLogSet),
// one log after the other, the reception time carried in `state` from log to
// log. A log that cannot be opened adds nothing and the set goes on.
LogSetResult DecodeLogSet(std::vector<std::string> paths, ReaderState& state, RecordSink& sink,
                          const LogSetCallbacks& callbacks = {});

// Decodes as above; with `threads` of 2 or more, a large log is decoded in
// two halves at once, the second into `sink.secondHalf(bytes)`
// (LogReader::decodeFile).
LogSetResult DecodeLogSet(std::vector<std::string> paths, ReaderState& state,
                          SplitRecordSink& sink, const LogSetCallbacks& callbacks, int threads);

// Counts the frames of a log set as DecodeLogSet would, with the same
// statistics and callbacks, but without decoding a record: for a sink that
// keeps no records. With `threads` of 2 or more, a large log is counted in
// two halves at once.
LogSetResult CountLogSet(std::vector<std::string> paths, const LogSetCallbacks& callbacks = {},
                         int threads = 1);

// Path order of a log set: ascending, without regard to ASCII letter case.
bool LogPathLess(std::string_view a, std::string_view b);

// Puts the paths of a log set into decoding order; paths that differ only in
// letter case keep their given order.
void SortLogSet(std::vector<std::string>& paths);

}  // namespace quorvex
