#pragma once

// Inside the log reader: reading a range of an open log piece by piece,
// through mapped windows or a buffer. Not for use outside decoder/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoder/file_window.h"
#include "decoder/log_reader.h"

namespace quorvex::detail {

// Reading runs on to the log's end, as far as it has grown.
inline constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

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
    if (n < 0 && errno == EINTR) {
      // A signal broke a read that waited on a pipe: the program may have
      // asked to stop, and the pipe may stay silent for good.
      goOn = progress(result.bytes);
      continue;
    }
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
inline bool Mappable(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_size > 0; }

// Why a range of a log was not read whole: a failed read, or the log shrank
// while it was read ("" when it was read whole).
std::string RangeError(const RangeRead& read);

}  // namespace quorvex::detail
