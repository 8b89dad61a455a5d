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

#include "decoder/file_window.h"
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
        // Times mostly keep their length: a fixed-block copy, nothing to fill.
        lastRxTime.resize(state.rxTimeText.size());
        CopyFrameBytes(lastRxTime.data(), state.rxTimeText.data(), state.rxTimeText.size());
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

namespace {

// Reading runs on to the log's end, as far as it has grown.
constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

// How far a range of a log was read.
struct RangeRead {
  std::uint64_t bytes = 0;  // handed on
  int error = 0;            // errno of a failed read; 0 when none failed
  bool cutShort = false;    // the log ended before the range's end
  // Pages of a mapped window vanished while they were read (the log was cut
  // short under the reader, or the disk failed): the bytes handed on last
  // may have read as zeros, so the frame in hand is not to be trusted.
  bool lost = false;
  bool stopped = false;  // the caller asked to stop before the range's end
};

// Hands bytes [from, to) of the open log `fd` to `piece(bytes)` in order,
// then calls `progress(bytes so far)`. A regular file is mapped a window at a
// time, which spares the kernel's copy of every byte; `piece` then sees each
// window whole, and the log's size is taken again before each window, so
// that a log that grows is read on and one that shrinks ends there. What
// cannot be mapped (a pipe, a terminal, a file system without mapping) is
// read through `buffer`: with read() from where the descriptor stands when
// `sequential`, else with pread().
template <typename Piece, typename Progress>
RangeRead ReadRange(int fd, bool mappable, bool sequential, std::uint64_t from, std::uint64_t to,
                    std::span<std::uint8_t> buffer, Piece& piece, Progress& progress) {
  RangeRead result;
  std::uint64_t at = from;
  // False once `progress` asked to stop; a range read to its end is never
  // counted as stopped.
  bool goOn = true;
  if (mappable) {
    const std::uint64_t page = FileWindow::PageSize();
    FileWindow window;
    for (;;) {
      struct stat info {};
      if (::fstat(fd, &info) != 0) {
        result.error = errno;
        return result;
      }
      const std::uint64_t size = std::min(to, static_cast<std::uint64_t>(info.st_size));
      if (at >= size) {
        result.cutShort = to != kToTheEnd && at < to;
        return result;
      }
      if (!goOn) {
        result.stopped = true;
        return result;
      }
      const std::uint64_t base = at / page * page;
      const std::uint64_t end = std::min(size, base + LogReader::kWindowSize);
      if (!window.map(fd, base, static_cast<std::size_t>(end - base))) break;
      const auto skip = static_cast<std::size_t>(at - base);
      const std::size_t kept =
          window.read([&](std::span<const std::uint8_t> bytes) { piece(bytes.subspan(skip)); });
      window.unmap();
      if (kept < end - base) {
        result.lost = true;
        struct stat now {};
        if (::fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) < end) {
          const std::uint64_t held =
              std::min<std::uint64_t>(base + kept, static_cast<std::uint64_t>(now.st_size));
          result.bytes += held > at ? held - at : 0;
          result.cutShort = to != kToTheEnd;
        } else {
          result.error = EIO;
        }
        return result;
      }
      result.bytes += end - at;
      at = end;
      goOn = progress(result.bytes);
    }
    // The file could not be mapped after all: read on from where it stands.
    if (sequential && ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
      result.error = errno;
      return result;
    }
  }
  while (at < to) {
    if (!goOn) {
      result.stopped = true;
      return result;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
    const ssize_t n = sequential ? ::read(fd, buffer.data(), want)
                                 : ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      return result;
    }
    if (n == 0) {
      result.cutShort = to != kToTheEnd;
      return result;
    }
    piece(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
    result.bytes += static_cast<std::uint64_t>(n);
    goOn = progress(result.bytes);
  }
  return result;
}

// Whether the log behind `fd` is read through mapped windows: a regular file
// that says it holds bytes (files of the kernel's own, which say they hold
// none, are read).
bool Mappable(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_size > 0; }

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
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularFilesOnly_ ? O_NONBLOCK : 0));
  if (fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (const char* refused = known ? RefusedKind(info, regularFilesOnly_) : nullptr) {
    ::close(fd);
    result.error = refused;
    return result;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  result.opened = true;

  LogStatistics& statistics = result.statistics;
  auto onFrameCounted = [&](const KissFrame& frame) { onFrame(statistics, frame); };
  // `pieceEnd` runs while the piece's bytes are still there.
  auto piece = [&](std::span<const std::uint8_t> bytes) {
    pieceStart(bytes);
    splitter_.feed(bytes, onFrameCounted);
    pieceEnd(statistics);
  };
  auto reportProgress = [&](std::uint64_t bytes) {
    statistics.bytes = bytes;
    if (progress) progress(bytes);
    return !(stopRequested_ && stopRequested_());
  };
  splitter_.reset();
  const RangeRead read = ReadRange(fd, known && Mappable(info), true, 0, kToTheEnd,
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
  ::close(fd);
  return result;
}

LogReadResult LogReader::decodeFile(ReaderState& state, RecordSink& sink, const std::string& path,
                                    const ProgressCallback& progress) {
  auto onFrame = [&](LogStatistics& statistics, const KissFrame& frame) {
    state.storeFrame(frame.head(), frame.length());
    statistics.count(InterpretFrame(state, sink), state);
  };
  auto pieceStart = [](std::span<const std::uint8_t>) {};
  auto pieceEnd = [](LogStatistics&) {};
  return readFile(path, progress, onFrame, pieceStart, pieceEnd);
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
  return UtcTimeText(text).value_or(std::string_view());
}

// Counts frames by kind from their first bytes and length, with the same
// tests as InterpretFrame and IsTelemetryFrame. The last reception time is
// kept as a place in the piece of the log in hand and copied once per piece,
// not at every timestamp frame.
class FrameCounter {
 public:
  // A frame that lies whole in the piece is told apart by its raw bytes,
  // which is exact: an escape among the first 8 bytes unescapes to C0 or DB,
  // which neither a timestamp command nor the telemetry prefix holds, and
  // the bytes before the first escape are the frame's own. Only timestamp
  // frames and telemetry frames near the shortest length need unescaping.
  void count(LogStatistics& statistics, const KissFrame& frame) {
    if (!frame.whole()) {
      count(statistics, frame.head(), frame.length());
      return;
    }
    const std::span<const std::uint8_t> raw = frame.raw();
    if (raw[0] == kTimestampCommand) {
      ++statistics.frames;
      ++statistics.timestampFrames;
      if (!countUsualTime(statistics, frame)) countTime(statistics, frame.head(), frame.length());
    } else if (raw.size() >= 8 &&
               std::memcmp(raw.data(), kTelemetryPrefix, sizeof kTelemetryPrefix) == 0 &&
               (raw[7] & 0xF0) == kTelemetrySsidHighNibble) {
      ++statistics.frames;
      // An escape pair is one byte: the frame holds at least the raw bytes
      // less one for each FESC.
      constexpr auto kMinLength = static_cast<std::size_t>(kTelemetryFrameMinLength);
      if (raw.size() - frame.rawEscapes() >= kMinLength || frame.length() >= kMinLength)
        ++statistics.records;
      else
        ++statistics.shortFrames;
    } else {
      ++statistics.frames;
      ++statistics.otherFrames;
    }
  }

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

  // Before the piece's bytes are split.
  void startPiece(std::span<const std::uint8_t> piece) {
    pieceBegin_ = piece.data();
    pieceEnd_ = piece.data() + piece.size();
  }

  // Before the piece's bytes go away.
  void endPiece(LogStatistics& statistics) {
    pieceBegin_ = pieceEnd_ = nullptr;
    if (last_ == nullptr) return;
    statistics.lastRxTime.assign(reinterpret_cast<const char*>(last_), lastSize_);
    last_ = nullptr;
  }

 private:
  // The time text as the program's own logs write it: no escapes, and
  // "UTC;" within its first 32 bytes. True when the frame was such and is
  // counted; the text is then ReceptionTimeText's (see there).
  bool countUsualTime(LogStatistics& statistics, const KissFrame& frame) {
    const std::span<const std::uint8_t> raw = frame.raw();
    if (frame.rawEscapes() != 0 || raw.size() < 34 || raw.size() > 32767 ||
        statistics.firstRxTime.empty())
      return false;
    const std::size_t end = UsualTimeTextEnd(reinterpret_cast<const char*>(raw.data()) + 1);
    if (end == 0) return false;
    last_ = raw.data() + 1;
    lastSize_ = end;
    return true;
  }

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
    if (begin >= pieceBegin_ && begin < pieceEnd_) {
      last_ = begin;
      lastSize_ = text.size();
    } else {  // an unescaped copy that the splitter will overwrite
      last_ = nullptr;
      statistics.lastRxTime.assign(text);
    }
  }

  const std::uint8_t* pieceBegin_ = nullptr;
  const std::uint8_t* pieceEnd_ = nullptr;
  const std::uint8_t* last_ = nullptr;
  std::size_t lastSize_ = 0;
};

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

// Why a half of a log was not read whole: a failed read, or the log shrank
// while it was read.
std::string RangeError(const RangeRead& read) {
  if (read.error != 0) return std::strerror(read.error);
  return read.cutShort || read.lost ? kLogCutShortError : "";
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
        const bool mappable = Mappable(info);
        // The first half ends with the FEND at `cut`, which closes its last
        // frame; the second starts with it. The first reports progress for
        // both.
        LogStatistics second;
        std::atomic<std::uint64_t> firstBytes{0};
        std::atomic<std::uint64_t> secondBytes{0};
        RangeRead secondRead;
        std::thread worker([&] {
          std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kChunkSize]);
          auto secondProgress = [&](std::uint64_t bytes) {
            secondBytes = bytes;
            return true;
          };
          secondRead = CountRange(fd, mappable, cut, size, {buffer.get(), kChunkSize}, second,
                                  secondProgress);
        });
        auto firstProgress = [&](std::uint64_t bytes) {
          firstBytes = bytes;
          if (progress) progress(firstBytes + secondBytes);
          return true;
        };
        const RangeRead firstRead = CountRange(fd, mappable, 0, cut + 1, {chunk_.get(), kChunkSize},
                                               result.statistics, firstProgress);
        worker.join();
        ::close(fd);
        result.error = RangeError(firstRead);
        if (result.error.empty()) result.error = RangeError(secondRead);
        result.statistics.add(second);
        // The FEND at `cut` was read by both halves.
        result.statistics.bytes =
            result.error.empty() ? size : firstRead.bytes + secondRead.bytes;
        if (progress) progress(result.statistics.bytes);
        return result;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  FrameCounter counter;
  auto onFrame = [&](LogStatistics& statistics, const KissFrame& frame) {
    counter.count(statistics, frame);
  };
  auto pieceStart = [&](std::span<const std::uint8_t> bytes) { counter.startPiece(bytes); };
  auto pieceEnd = [&](LogStatistics& statistics) { counter.endPiece(statistics); };
  return readFile(path, progress, onFrame, pieceStart, pieceEnd);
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
