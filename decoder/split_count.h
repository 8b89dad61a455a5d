#pragma once

// Inside the log reader: counting or decoding a large log in two halves at
// once. Not for use outside decoder/.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "decoder/log_reader.h"

namespace quorvex::detail {

// Counts the frames of the regular file at `path` of at least `splitBytes`
// as LogReader::countFile does, in two halves cut at a frame end near its
// middle, the second half on another thread. `buffer` serves the first half
// (and the search for the cut); the second half reads through a buffer of its
// own. Nothing when the log is not such a file or has no frame end to cut at:
// it is then to be counted in one pass.
std::optional<LogReadResult> CountInHalves(const std::string& path,
                                           const ProgressCallback& progress,
                                           std::uint64_t splitBytes,
                                           std::span<std::uint8_t> buffer);

// Decodes the regular file at `path` of at least `splitBytes` as
// LogReader::decodeFile does with two threads: the first half into `state`
// and `sink`, the second, from the FEND before a timestamp frame near the
// middle on, into `sink.secondHalf(bytes)` on another thread; then joins them.
// `buffer` serves the first half. Nothing when the log is not such a file or
// no timestamp frame lies near its middle: it is then to be decoded in one
// pass.
std::optional<LogReadResult> DecodeInHalves(const std::string& path, ReaderState& state,
                                            SplitRecordSink& sink,
                                            const ProgressCallback& progress,
                                            const std::function<bool()>& stopRequested,
                                            std::uint64_t splitBytes,
                                            std::span<std::uint8_t> buffer);

}  // namespace quorvex::detail
