/*
 * Opens an input file only when it is regular, reads a file's first bytes and rewinds, and splits
 * a descriptor into lines through a buffer twice the longest line. LineReader::next drives the
 * rest: fill moves unread bytes to the front and reads more, findEnd and nextOf find the nearest
 * CR or LF while remembering how far each byte kind was searched, and skipLfAfterCr takes the LF
 * of a CR LF split over two calls.
 */
#include "archive/readers/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/store/archive_store.h"
#include "decoder/text_file.h"

namespace quorvex::archive {

InputFile OpenInputFile(const std::string& path) {
  InputFile input;
  RegularFile file = OpenRegularFile(path);
  if (file.error != 0) {
    input.error = std::strerror(file.error);
  } else if (file.notRegular) {
    input.error = kNotAnArchiveFileError;
  } else {
    input.fd = std::move(file.fd);
    // Seconds and nanoseconds become whole milliseconds, e.g. 12 s and 345678901 ns give 12345.
    input.modifiedMs = static_cast<std::int64_t>(file.status.st_mtim.tv_sec) * 1000 +
                       file.status.st_mtim.tv_nsec / 1000000;
  }
  return input;
}

int ReadHead(int fd, std::size_t limit, std::string& bytes) {
  bytes.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd, bytes.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // Rewinds so the caller reads the file again from byte 0; lseek returns the new offset, which is
  // 0 on success.
  return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

bool LineReader::fill() {
  if (atEnd_) return false;
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    // Marks are shifted with the bytes; a mark lying before begin_ points at discarded bytes, so
    // it is reset and searching starts over.
    for (Mark* mark : {&lf_, &cr_})
      *mark = mark->at >= begin_ ? Mark{mark->at - begin_, mark->found} : Mark{};
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < buffer_.size()) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      atEnd_ = true;
      return false;
    }
    if (got == 0) {
      atEnd_ = true;
      return true;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  return true;
}

std::size_t LineReader::nextOf(char byte, std::size_t from, Mark& mark) const {
  if (mark.found && mark.at >= from) return mark.at;
  // Up to mark.at the buffer holds none (searched from no later than `from`).
  const std::size_t start = !mark.found && mark.at > from ? mark.at : from;
  const void* found = start < end_ ? std::memchr(buffer_.data() + start, byte, end_ - start)
                                   : nullptr;
  mark = found != nullptr
             ? Mark{static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()), true}
             : Mark{end_, false};
  return mark.found ? mark.at : end_;
}

const char* LineReader::findEnd(std::size_t from) {
  const std::size_t at = std::min(nextOf('\n', from, lf_), nextOf('\r', from, cr_));
  return at < end_ ? buffer_.data() + at : nullptr;
}

void LineReader::skipLfAfterCr() {
  if (!afterCr_) return;
  // The CR may have been the buffer's last byte, so the LF can still be unread.
  if (begin_ == end_) fill();
  if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
  afterCr_ = false;
}

bool LineReader::next(std::string_view& line) {
  tooLong_ = false;
  skipLfAfterCr();
  std::size_t searched = begin_;
  for (;;) {
    if (const char* lineEnd = findEnd(searched)) {
      const auto at = static_cast<std::size_t>(lineEnd - buffer_.data());
      line = {buffer_.data() + begin_, at - begin_};
      begin_ = at + 1;
      afterCr_ = *lineEnd == '\r';
      if (line.size() > kLongestLine) {
        tooLong_ = true;
        line = {};
        ++lineNumber_;
        return true;
      }
      break;
    }
    // No line end and more than kLongestLine bytes waiting: the line cannot fit, so it is dropped.
    if (end_ - begin_ > kLongestLine) {
      // Too long: drop it up to its end.
      tooLong_ = true;
      begin_ = end_;
      for (;;) {
        if (!fill() && end_ == begin_) break;
        if (const char* lineEnd = findEnd(begin_)) {
          begin_ = static_cast<std::size_t>(lineEnd - buffer_.data()) + 1;
          afterCr_ = *lineEnd == '\r';
          break;
        }
        begin_ = end_;
        if (atEnd_) break;
      }
      line = {};
      ++lineNumber_;
      return error_ == 0;
    }
    const std::size_t before = end_ - begin_;
    const bool more = fill();
    searched = begin_ + before;
    // Nothing more came in, so what is left is an unterminated last line, or nothing at all.
    if (!more || end_ - begin_ == before) {
      if (error_ != 0 || end_ == begin_) return false;
      line = {buffer_.data() + begin_, end_ - begin_};  // the last line, without an end
      begin_ = end_;
      break;
    }
  }
  if (lineNumber_ == 0) line = WithoutByteOrderMark(line);
  ++lineNumber_;
  return true;
}

}  // namespace quorvex::archive
