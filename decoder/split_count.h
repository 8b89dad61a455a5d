#pragma once

// Inside the log reader: counting a large log in two halves at once. Not for
// use outside decoder/.

#include <cstddef>
#include <cstdint>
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

}  // namespace quorvex::detail
