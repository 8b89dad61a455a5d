#include "decoder/split_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/posix_io.h"
#include "decoder/frame_counter.h"
#include "decoder/frame_interpreter.h"
#include "decoder/kiss_splitter.h"
#include "decoder/range_reader.h"

namespace quorvex::detail {
namespace {

// Counts the frames of bytes [begin, end) of a log. A range that does not
// start the log starts at a FEND, so the splitter finds its frames as it
// would in one pass. Ranges are read with pread or their own windows, so
// that two can be read at once.
template <typename Progress>
RangeRead CountRange(int fd, bool mappable, std::uint64_t begin, std::uint64_t end,
                     std::span<std::uint8_t> buffer, LogStatistics& statistics,
                     Progress& progress) {
  KissSplitter splitter;
  FrameCounter counter;
  auto onFrame = [&](const KissFrame& frame) { counter.count(statistics, frame); };
  auto piece = [&](std::span<const std::uint8_t> bytes) {
    counter.startPiece(bytes);
    splitter.feed(bytes, onFrame);
    counter.endPiece(statistics);
  };
  const RangeRead read = ReadRange(fd, mappable, false, begin, end, buffer, piece, progress);
  if (read.error == 0 && !read.cutShort && !read.lost) splitter.finish(onFrame);
  counter.endPiece(statistics);
  statistics.bytes = read.bytes;
  return read;
}

// The place of the first FEND at or after `from`, or `end` when there is none.
std::uint64_t NextFend(int fd, std::uint64_t from, std::uint64_t end, std::uint8_t* buffer,
                       std::size_t bufferSize) {
  for (std::uint64_t at = from; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, end - at));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return end;
    if (const void* fend = std::memchr(buffer, kFend, static_cast<std::size_t>(n)))
      return at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(fend) - buffer);
    at += static_cast<std::uint64_t>(n);
  }
  return end;
}

// How many bytes the search for the cut reads at a time: frames are short, so
// the cut mostly lies in the first read.
constexpr std::size_t kCutSearchSize = 1 << 16;  // bytes

// How far behind the middle a decoding cut is looked for: a log that holds
// no timestamp frame there is decoded in one pass.
constexpr std::uint64_t kTimestampSearchBytes = 4 << 20;  // bytes

// Decodes the frames of bytes [begin, end) of a log into `sink`, with
// `state`, as LogReader::decodeFile does. A range that does not start the
// log starts at a FEND.
template <typename Progress>
RangeRead DecodeRange(int fd, bool mappable, std::uint64_t begin, std::uint64_t end,
                      std::span<std::uint8_t> buffer, ReaderState& state, RecordSink& sink,
                      LogStatistics& statistics, Progress& progress) {
  KissSplitter splitter;
  InPlaceFrames inPlace(state);
  auto onFrame = [&](const KissFrame& frame) {
    inPlace.take(frame);
    statistics.count(InterpretFrame(state, sink), state);
  };
  // FrameBuffer is brought up to date while the piece's bytes are there.
  auto piece = [&](std::span<const std::uint8_t> bytes) {
    try {
      splitter.feed(bytes, onFrame);
    } catch (...) {
      inPlace.settle();
      throw;
    }
    inPlace.settle();
  };
  const RangeRead read = ReadRange(fd, mappable, false, begin, end, buffer, piece, progress);
  // A range read in part ends with a frame in hand that is incomplete.
  if (read.error == 0 && !read.cutShort && !read.lost && !read.stopped) splitter.finish(onFrame);
  inPlace.settle();
  statistics.bytes = read.bytes;
  return read;
}

// The place of the first FEND at or after `from` that a timestamp frame
// follows, searched up to kTimestampSearchBytes on, or `end` when there is
// none. Every FEND ends a frame, and a timestamp frame's first byte is its
// command byte as it stands (no escape), so the frame that begins there is
// the one a pass from the log's start finds.
std::uint64_t NextTimestampCut(int fd, std::uint64_t from, std::uint64_t end,
                               std::uint8_t* buffer, std::size_t bufferSize) {
  const std::uint64_t last = std::min(end, from + kTimestampSearchBytes);
  for (std::uint64_t at = from; at + 1 < last;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, last - at));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 2) return end;
    const auto got = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i + 1 < got; ++i)
      if (buffer[i] == kFend && IsTimestampCommand(buffer[i + 1])) return at + i;
    // The last byte is looked at again as the first of the next read.
    at += got - 1;
  }
  return end;
}

}  // namespace

std::optional<LogReadResult> CountInHalves(const std::string& path,
                                           const ProgressCallback& progress,
                                           std::uint64_t splitBytes,
                                           std::span<std::uint8_t> buffer) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) < splitBytes)
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t cut = NextFend(fd.get(), size / 2, size, buffer.data(),
                                     std::min(buffer.size(), kCutSearchSize));
  if (cut >= size) return std::nullopt;

  LogReadResult result;
  result.opened = true;
  const bool mappable = Mappable(info);
  // The first half ends with the FEND at `cut`, which closes its last
  // frame; the second starts with it. The first reports progress for
  // both.
  LogStatistics second;
  std::atomic<std::uint64_t> firstBytes{0};
  std::atomic<std::uint64_t> secondBytes{0};
  RangeRead secondRead;
  std::thread worker([&] {
    constexpr std::size_t kChunkSize = LogReader::kChunkSize;
    std::unique_ptr<std::uint8_t[]> secondBuffer(new std::uint8_t[kChunkSize]);
    auto secondProgress = [&](std::uint64_t bytes) {
      secondBytes = bytes;
      return true;
    };
    secondRead = CountRange(fd.get(), mappable, cut, size, {secondBuffer.get(), kChunkSize},
                            second, secondProgress);
  });
  auto firstProgress = [&](std::uint64_t bytes) {
    firstBytes = bytes;
    if (progress) progress(firstBytes + secondBytes);
    return true;
  };
  const RangeRead firstRead =
      CountRange(fd.get(), mappable, 0, cut + 1, buffer, result.statistics, firstProgress);
  worker.join();
  result.error = RangeError(firstRead);
  if (result.error.empty()) result.error = RangeError(secondRead);
  result.statistics.add(second);
  // The FEND at `cut` was read by both halves.
  result.statistics.bytes = result.error.empty() ? size : firstRead.bytes + secondRead.bytes;
  if (progress) progress(result.statistics.bytes);
  return result;
}

std::optional<LogReadResult> DecodeInHalves(const std::string& path, ReaderState& state,
                                            SplitRecordSink& sink,
                                            const ProgressCallback& progress,
                                            const std::function<bool()>& stopRequested,
                                            std::uint64_t splitBytes,
                                            std::span<std::uint8_t> buffer) {
  // Never waits on a FIFO: only a regular file is cut.
  const RegularFile file = OpenRegularFile(path);
  const FileDescriptor& fd = file.fd;
  const struct stat& info = file.status;
  if (!fd.valid() || static_cast<std::uint64_t>(info.st_size) < splitBytes) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t cut = NextTimestampCut(fd.get(), size / 2, size, buffer.data(),
                                             std::min(buffer.size(), kCutSearchSize));
  if (cut >= size) return std::nullopt;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  LogReadResult result;
  result.opened = true;
  const bool mappable = Mappable(info);
  // A stop request is asked on the caller's thread only, and passed on.
  std::atomic<bool> stop{false};
  LogStatistics second;
  std::atomic<std::uint64_t> firstBytes{0};
  std::atomic<std::uint64_t> secondBytes{0};
  RangeRead secondRead;
  RecordSink& secondSink = sink.secondHalf(size - cut);
  // The first half decodes from the caller's state in a copy of its own, as
  // the worker leaves its state in `state` when it is done.
  ReaderState firstState = state;
  std::thread worker([&] {
    constexpr std::size_t kChunkSize = LogReader::kChunkSize;
    std::unique_ptr<std::uint8_t[]> secondBuffer(new std::uint8_t[kChunkSize]);
    ReaderState secondState;
    auto secondProgress = [&](std::uint64_t bytes) {
      secondBytes = bytes;
      return !stop.load();
    };
    secondRead = DecodeRange(fd.get(), mappable, cut, size, {secondBuffer.get(), kChunkSize},
                             secondState, secondSink, second, secondProgress);
    // The second half's state is the one a pass leaves behind; it is taken
    // over once the thread is joined.
    state = std::move(secondState);
  });
  auto firstProgress = [&](std::uint64_t bytes) {
    firstBytes = bytes;
    if (progress) progress(firstBytes + secondBytes);
    if (stopRequested && stopRequested()) stop = true;
    return !stop.load();
  };
  const RangeRead firstRead = DecodeRange(fd.get(), mappable, 0, cut + 1, buffer, firstState,
                                          sink, result.statistics, firstProgress);
  worker.join();
  sink.joinHalves();
  result.stopped = firstRead.stopped || secondRead.stopped;
  result.error = RangeError(firstRead);
  if (result.error.empty()) result.error = RangeError(secondRead);
  result.statistics.add(second);
  // The FEND at `cut` was read by both halves.
  result.statistics.bytes = result.error.empty() && !result.stopped
                                ? size
                                : firstRead.bytes + secondRead.bytes;
  if (progress) progress(result.statistics.bytes);
  return result;
}

}  // namespace quorvex::detail
