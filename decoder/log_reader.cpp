#include "decoder/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "decoder/reception_time.h"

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

template <typename OnFrame, typename ChunkDone>
LogReadResult LogReader::readFile(const std::string& path, const ProgressCallback& progress,
                                  OnFrame& onFrame, ChunkDone& chunkDone) {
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
  auto onFrameCounted = [&](std::span<const std::uint8_t> head, std::size_t length) {
    onFrame(statistics, head, length);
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
      splitter_.finish(onFrameCounted);
      break;
    }
    statistics.bytes += static_cast<std::uint64_t>(n);
    splitter_.feed({chunk_.get(), static_cast<std::size_t>(n)}, onFrameCounted);
    chunkDone(statistics);
    if (progress) progress(statistics.bytes);
  }
  chunkDone(statistics);
  ::close(fd);
  return result;
}

LogReadResult LogReader::decodeFile(ReaderState& state, RecordSink& sink, const std::string& path,
                                    const ProgressCallback& progress) {
  auto onFrame = [&](LogStatistics& statistics, std::span<const std::uint8_t> head,
                     std::size_t length) {
    state.storeFrame(head, length);
    statistics.count(InterpretFrame(state, sink), state);
  };
  auto chunkDone = [](LogStatistics&) {};
  return readFile(path, progress, onFrame, chunkDone);
}

namespace {

// The reception time text of a timestamp frame as InterpretFrame takes it:
// positions 2 to length - 1 of a frame of at most 32,767 bytes, no further
// than position 512, up to its first ";", and only when the text holds
// "UTC". Empty when there is none.
std::string_view ReceptionTimeText(std::span<const std::uint8_t> head, std::size_t length) {
  if (length > 32767) return {};
  const std::size_t last = std::min<std::size_t>(length - 1, kFrameBufferSize);
  if (last < 2 || head.size() < last) return {};
  const std::string_view text(reinterpret_cast<const char*>(head.data()) + 1, last - 1);
  if (text.find("UTC") == std::string_view::npos) return {};
  return text.substr(0, text.find(';'));
}

// Counts frames by kind from their first bytes and length, with the same
// tests as InterpretFrame and IsTelemetryFrame. The last reception time is
// kept as a place in the chunk in hand and copied once per chunk, not at
// every timestamp frame.
class FrameCounter {
 public:
  explicit FrameCounter(const std::uint8_t* chunk, std::size_t chunkSize)
      : chunkBegin_(chunk), chunkEnd_(chunk + chunkSize) {}

  void count(LogStatistics& statistics, std::span<const std::uint8_t> head, std::size_t length) {
    ++statistics.frames;
    const std::uint8_t* const frame = head.data();
    if (frame[0] == kTimestampCommand) {
      ++statistics.timestampFrames;
      countTime(statistics, head, length);
    } else if (length >= 8 && std::memcmp(frame, kTelemetryPrefix, sizeof kTelemetryPrefix) == 0 &&
               (frame[7] & 0xF0) == kTelemetrySsidHighNibble) {
      if (length < static_cast<std::size_t>(kTelemetryFrameMinLength))
        ++statistics.shortFrames;
      else
        ++statistics.records;
    } else {
      ++statistics.otherFrames;
    }
  }

  // Before the chunk's bytes are overwritten.
  void keepLast(LogStatistics& statistics) {
    if (last_ == nullptr) return;
    statistics.lastRxTime.assign(reinterpret_cast<const char*>(last_), lastSize_);
    last_ = nullptr;
  }

 private:
  void countTime(LogStatistics& statistics, std::span<const std::uint8_t> head,
                 std::size_t length) {
    const std::string_view text = ReceptionTimeText(head, length);
    if (text.empty()) {
      // A binary time of gr-satellites and SatNOGS logs: rare enough to copy.
      if (length != 9 || head.size() < 9) return;
      const std::optional<std::string> binary = BinaryTimestampText(head.first(9));
      if (!binary) return;
      if (statistics.firstRxTime.empty()) statistics.firstRxTime = *binary;
      last_ = nullptr;
      statistics.lastRxTime = *binary;
      return;
    }
    if (statistics.firstRxTime.empty()) statistics.firstRxTime.assign(text);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    if (begin >= chunkBegin_ && begin < chunkEnd_) {
      last_ = begin;
      lastSize_ = text.size();
    } else {  // an unescaped copy that the splitter will overwrite
      last_ = nullptr;
      statistics.lastRxTime.assign(text);
    }
  }

  const std::uint8_t* chunkBegin_;
  const std::uint8_t* chunkEnd_;
  const std::uint8_t* last_ = nullptr;
  std::size_t lastSize_ = 0;
};

}  // namespace

namespace {

// Counts the frames of bytes `begin` to `end` of a log through `buffer`, read
// with pread so that two halves can be read at once. A range that does not
// start the log starts at a FEND, so the splitter finds its frames as it
// would in one pass. False with errno set when a read failed.
bool CountRange(int fd, std::uint64_t begin, std::uint64_t end, std::uint8_t* buffer,
                std::size_t bufferSize, LogStatistics& statistics,
                std::atomic<std::uint64_t>* bytesRead) {
  KissSplitter splitter;
  FrameCounter counter(buffer, bufferSize);
  auto onFrame = [&](std::span<const std::uint8_t> head, std::size_t length) {
    counter.count(statistics, head, length);
  };
  for (std::uint64_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, end - at));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the log shrank while it was read
      return false;
    }
    at += static_cast<std::uint64_t>(n);
    splitter.feed({buffer, static_cast<std::size_t>(n)}, onFrame);
    counter.keepLast(statistics);
    if (bytesRead != nullptr) bytesRead->fetch_add(static_cast<std::uint64_t>(n));
  }
  splitter.finish(onFrame);
  counter.keepLast(statistics);
  return true;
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

}  // namespace

LogReadResult LogReader::countFile(const std::string& path, const ProgressCallback& progress,
                                   int threads, std::uint64_t splitBytes) {
  if (threads >= 2) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) >= splitBytes) {
      const auto size = static_cast<std::uint64_t>(info.st_size);
      const std::uint64_t cut = NextFend(fd, size / 2, size, chunk_.get(), 1 << 16);
      if (cut < size) {
        LogReadResult result;
        result.opened = true;
        // The first half ends with the FEND at `cut`, which closes its last
        // frame; the second starts with it.
        LogStatistics second;
        std::atomic<std::uint64_t> secondBytes{0};
        bool secondRead = true;
        int secondError = 0;
        std::thread worker([&] {
          std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kChunkSize]);
          secondRead = CountRange(fd, cut, size, buffer.get(), kChunkSize, second, &secondBytes);
          if (!secondRead) secondError = errno;
        });
        std::atomic<std::uint64_t> firstBytes{0};
        bool firstRead = true;
        {
          // The first half reports progress for both.
          LogStatistics& first = result.statistics;
          KissSplitter splitter;
          FrameCounter counter(chunk_.get(), kChunkSize);
          auto onFrame = [&](std::span<const std::uint8_t> head, std::size_t length) {
            counter.count(first, head, length);
          };
          for (std::uint64_t at = 0; at <= cut;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, cut + 1 - at));
            const ssize_t n = ::pread(fd, chunk_.get(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
              result.error = std::strerror(n == 0 ? EIO : errno);
              firstRead = false;
              break;
            }
            at += static_cast<std::uint64_t>(n);
            firstBytes += static_cast<std::uint64_t>(n);
            splitter.feed({chunk_.get(), static_cast<std::size_t>(n)}, onFrame);
            counter.keepLast(first);
            if (progress) progress(firstBytes + secondBytes);
          }
          if (firstRead) splitter.finish(onFrame);
          counter.keepLast(first);
        }
        worker.join();
        ::close(fd);
        if (!secondRead && result.error.empty()) result.error = std::strerror(secondError);
        result.statistics.add(second);
        // The FEND at `cut` was read by both halves.
        result.statistics.bytes = firstRead && secondRead ? size : firstBytes + secondBytes;
        if (progress) progress(result.statistics.bytes);
        return result;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  FrameCounter counter(chunk_.get(), kChunkSize);
  auto onFrame = [&](LogStatistics& statistics, std::span<const std::uint8_t> head,
                     std::size_t length) { counter.count(statistics, head, length); };
  auto chunkDone = [&](LogStatistics& statistics) { counter.keepLast(statistics); };
  return readFile(path, progress, onFrame, chunkDone);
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
