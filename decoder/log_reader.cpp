#include "decoder/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/posix_io.h"
#include "decoder/frame_counter.h"
#include "decoder/range_reader.h"
#include "decoder/split_count.h"

namespace quorvex {

LogReader::LogReader() : chunk_(new std::uint8_t[kChunkSize]) {}

LogReadResult LogReader::decodeBytes(ReaderState& state, RecordSink& sink,
                                     std::span<const std::uint8_t> bytes) {
  LogReadResult result;
  result.opened = true;
  result.statistics.bytes = bytes.size();
  InPlaceFrames inPlace(state);
  auto onFrame = [&](const KissFrame& frame) {
    inPlace.take(frame);
    result.statistics.count(InterpretFrame(state, sink), state);
  };
  splitter_.reset();
  try {
    splitter_.feed(bytes, onFrame);
    splitter_.finish(onFrame);
  } catch (...) {
    inPlace.settle();
    throw;
  }
  inPlace.settle();
  return result;
}

namespace {

// Why a file is no log to read, or null when it may be one. A device
// (/dev/zero, a terminal) would be read for ever or wait for typing, so only
// regular files and pipes are logs, and only regular files where the caller
// asks for them alone.
const char* RefusedKind(const struct stat& info, bool regularFilesOnly) {
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (S_ISREG(info.st_mode)) return nullptr;
  if (S_ISFIFO(info.st_mode) && !regularFilesOnly) return nullptr;
  return kNotALogFileError;
}

}  // namespace

template <typename OnFrame, typename PieceStart, typename PieceEnd>
LogReadResult LogReader::readFile(const std::string& path, const ProgressCallback& progress,
                                  OnFrame& onFrame, PieceStart& pieceStart, PieceEnd& pieceEnd) {
  LogReadResult result;
  // Where only regular files are read, a FIFO must not hold the open until a
  // writer comes; it is refused below like any other file that is not one.
  const FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularFilesOnly_ ? O_NONBLOCK : 0)));
  if (!fd.valid()) {
    result.error = std::strerror(errno);
    return result;
  }
  struct stat info {};
  const bool known = ::fstat(fd.get(), &info) == 0;
  if (const char* refused = known ? RefusedKind(info, regularFilesOnly_) : nullptr) {
    result.error = refused;
    return result;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  result.opened = true;

  LogStatistics& statistics = result.statistics;
  auto onFrameCounted = [&](const KissFrame& frame) { onFrame(statistics, frame); };
  // `pieceEnd` runs while the piece's bytes are still there, also when a
  // frame's callback throws.
  auto piece = [&](std::span<const std::uint8_t> bytes) {
    pieceStart(bytes);
    try {
      splitter_.feed(bytes, onFrameCounted);
    } catch (...) {
      pieceEnd(statistics);
      throw;
    }
    pieceEnd(statistics);
  };
  auto reportProgress = [&](std::uint64_t bytes) {
    statistics.bytes = bytes;
    if (progress) progress(bytes);
    return !(stopRequested_ && stopRequested_());
  };
  splitter_.reset();
  const detail::RangeRead read =
      detail::ReadRange(fd.get(), known && detail::Mappable(info), true, 0, detail::kToTheEnd,
                        {chunk_.get(), kChunkSize}, piece, reportProgress);
  statistics.bytes = read.bytes;
  result.stopped = read.stopped;
  if (read.error != 0) result.error = std::strerror(read.error);
  // A log cut short under the reader gave only part of its frames: a result
  // made from them is no whole result, so the caller hears of it.
  else if (read.lost) result.error = kLogCutShortError;
  if (read.error != 0 || read.lost || read.stopped) {
    // A read error ends the log; the frame in hand is incomplete and dropped.
    splitter_.reset();
  } else {
    splitter_.finish(onFrameCounted);
  }
  pieceEnd(statistics);
  return result;
}

LogReadResult LogReader::decodeFile(ReaderState& state, RecordSink& sink, const std::string& path,
                                    const ProgressCallback& progress) {
  // Frames are interpreted where they lie in the window or chunk read, and
  // FrameBuffer is brought up to date at the end of each.
  InPlaceFrames inPlace(state);
  auto onFrame = [&](LogStatistics& statistics, const KissFrame& frame) {
    inPlace.take(frame);
    statistics.count(InterpretFrame(state, sink), state);
  };
  auto pieceStart = [](std::span<const std::uint8_t>) {};
  auto pieceEnd = [&](LogStatistics&) { inPlace.settle(); };
  return readFile(path, progress, onFrame, pieceStart, pieceEnd);
}

LogReadResult LogReader::decodeFile(ReaderState& state, SplitRecordSink& sink,
                                    const std::string& path, const ProgressCallback& progress,
                                    int threads, std::uint64_t splitBytes) {
  if (threads >= 2) {
    if (std::optional<LogReadResult> result = detail::DecodeInHalves(
            path, state, sink, progress, stopRequested_, splitBytes, {chunk_.get(), kChunkSize}))
      return std::move(*result);
  }
  return decodeFile(state, static_cast<RecordSink&>(sink), path, progress);
}

LogReadResult LogReader::countFile(const std::string& path, const ProgressCallback& progress,
                                   int threads, std::uint64_t splitBytes) {
  if (threads >= 2) {
    if (std::optional<LogReadResult> result =
            detail::CountInHalves(path, progress, splitBytes, {chunk_.get(), kChunkSize}))
      return std::move(*result);
  }
  detail::FrameCounter counter;
  auto onFrame = [&](LogStatistics& statistics, const KissFrame& frame) {
    counter.count(statistics, frame);
  };
  auto pieceStart = [&](std::span<const std::uint8_t> bytes) { counter.startPiece(bytes); };
  auto pieceEnd = [&](LogStatistics& statistics) { counter.endPiece(statistics); };
  return readFile(path, progress, onFrame, pieceStart, pieceEnd);
}

LogReadResult LogReader::splitRange(int fd, std::uint64_t from, std::uint64_t to, std::size_t keep,
                                    const PlacedFrameCallback& onFrame) {
  LogReadResult result;
  result.opened = true;
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  KissSplitter splitter(keep);
  std::span<const std::uint8_t> fed;  // the piece being split
  std::uint64_t fedAt = from;         // its place in the file
  std::uint64_t openedAt = from;      // where the frame run on from an earlier piece began
  auto placed = [&](const KissFrame& frame) {
    onFrame(frame, frame.whole()
                       ? fedAt + static_cast<std::uint64_t>(frame.raw().data() - fed.data())
                       : openedAt);
  };
  auto piece = [&](std::span<const std::uint8_t> bytes) {
    fed = bytes;
    splitter.feed(bytes, placed);
    // A frame left open here began after the piece's last FEND, or before
    // the piece when it holds none.
    const auto* fend = static_cast<const std::uint8_t*>(
        bytes.empty() ? nullptr : ::memrchr(bytes.data(), kFend, bytes.size()));
    if (fend != nullptr) openedAt = fedAt + static_cast<std::uint64_t>(fend + 1 - bytes.data());
    fedAt += bytes.size();
  };
  auto reportProgress = [&](std::uint64_t bytes) {
    result.statistics.bytes = bytes;
    return !(stopRequested_ && stopRequested_());
  };
  const detail::RangeRead read =
      detail::ReadRange(fd, known && detail::Mappable(info), false, from, to,
                        {chunk_.get(), kChunkSize}, piece, reportProgress);
  result.statistics.bytes = read.bytes;
  result.stopped = read.stopped;
  if (read.error != 0) result.error = std::strerror(read.error);
  // Pages lost under a mapped window read as zeros, which hold no FEND: the
  // frame they cut is still in hand, and dropped.
  if (read.error == 0 && !read.lost && !read.stopped) splitter.finish(placed);
  return result;
}

TelemetryRecord* StoreSink::AppendRecord() {
  const std::int32_t position = store_.AppendRecord();
  return position == 0 ? nullptr : &store_.at(position);
}

LogReadResult DecodeLogFile(ReaderState& state, RecordStore& records, const std::string& path) {
  LogReader reader;
  StoreSink sink(records);
  return reader.decodeFile(state, sink, path);
}

}  // namespace quorvex
