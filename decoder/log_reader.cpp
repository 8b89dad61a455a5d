#include "decoder/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvex {

void LogStatistics::add(const LogStatistics& other) {
  bytes += other.bytes;
  frames += other.frames;
  timestampFrames += other.timestampFrames;
  records += other.records;
  shortFrames += other.shortFrames;
  otherFrames += other.otherFrames;
  recordsNotStored += other.recordsNotStored;
  if (firstRxTime.empty()) firstRxTime = other.firstRxTime;
  if (!other.lastRxTime.empty()) lastRxTime = other.lastRxTime;
}

void LogStatistics::count(FrameKind kind, const ReaderState& state) {
  ++frames;
  switch (kind) {
    case FrameKind::Timestamp:
      ++timestampFrames;
      if (!state.rxTimeText.empty()) {
        if (firstRxTime.empty()) firstRxTime = state.rxTimeText;
        lastRxTime = state.rxTimeText;
      }
      break;
    case FrameKind::Telemetry:
      ++records;
      break;
    case FrameKind::ShortTelemetry:
      ++shortFrames;
      break;
    case FrameKind::TelemetryNotStored:
      ++recordsNotStored;
      break;
    case FrameKind::Other:
      ++otherFrames;
      break;
  }
}

LogReader::LogReader() : chunk_(new std::uint8_t[kChunkSize]) {}

LogReadResult LogReader::decodeBytes(ReaderState& state, RecordSink& sink,
                                     std::span<const std::uint8_t> bytes) {
  LogReadResult result;
  result.opened = true;
  result.statistics.bytes = bytes.size();
  auto onFrame = [&](std::span<const std::uint8_t> head, std::size_t length) {
    state.storeFrame(head, length);
    result.statistics.count(InterpretFrame(state, sink), state);
  };
  splitter_.reset();
  splitter_.feed(bytes, onFrame);
  splitter_.finish(onFrame);
  return result;
}

LogReadResult LogReader::decodeFile(ReaderState& state, RecordSink& sink, const std::string& path,
                                    const ProgressCallback& progress) {
  LogReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    result.error = std::strerror(EISDIR);
    return result;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  result.opened = true;

  LogStatistics& statistics = result.statistics;
  auto onFrame = [&](std::span<const std::uint8_t> head, std::size_t length) {
    state.storeFrame(head, length);
    statistics.count(InterpretFrame(state, sink), state);
  };
  splitter_.reset();
  for (;;) {
    const ssize_t n = ::read(fd, chunk_.get(), kChunkSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the log; the frame in hand is incomplete and dropped.
      result.error = std::strerror(errno);
      splitter_.reset();
      break;
    }
    if (n == 0) {
      splitter_.finish(onFrame);
      break;
    }
    statistics.bytes += static_cast<std::uint64_t>(n);
    splitter_.feed({chunk_.get(), static_cast<std::size_t>(n)}, onFrame);
    if (progress) progress(statistics.bytes);
  }
  ::close(fd);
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
