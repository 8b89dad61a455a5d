/*
 * Opens input files so that only regular files are read, then reads them either as a bounded head
 * or line by line. ReadHead rewinds after reading, so the same descriptor can then be read again
 * from its start, for example by a LineReader. LineReader keeps its unread bytes between begin_
 * and end_ of a buffer twice kLongestLine long, sliding them to the front before each read.
 */
#include "archive/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/archive_store.h"

namespace quorvex::archive {

InputFile OpenInputFile(const std::string& path) {
  InputFile input;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
  input.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // On failure the returned InputFile holds no descriptor, and error holds the system's message.
  if (!input.fd.valid()) {
    input.error = std::strerror(errno);
    return input;
  }
  struct stat status {};
  if (::fstat(input.fd.get(), &status) != 0) {
    input.error = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    input.error = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode)) {
    input.error = kNotAnArchiveFileError;
  } else {
    // Blocking reads come back only once the file is known to be regular.
    const int flags = ::fcntl(input.fd.get(), F_GETFL);
    if (flags != -1) ::fcntl(input.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Whole seconds become milliseconds and nanoseconds are truncated: 12 s and 345678901 ns give
    // 12345.
    input.modifiedMs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 +
                       status.st_mtim.tv_nsec / 1000000;
    return input;
  }
  // Each refusal closes the descriptor, so only a regular file comes back open.
  input.fd.reset();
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
  // Even after a complete read, a failed rewind returns lseek's errno.
  return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

bool LineReader::fill() {
  if (atEnd_) return false;
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Makes one read per call. True means new bytes arrived, the end was just reached, or the buffer
  // was already full.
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

bool LineReader::next(std::string_view& line) {
  tooLong_ = false;
  // The LF search resumes here, so bytes already scanned are not scanned again after a fill.
  std::size_t searched = begin_;
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (newline != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
      line = {buffer_.data() + begin_, at - begin_};
      begin_ = at + 1;
      // The buffer holds twice kLongestLine, so a line can be complete yet too long. It is
      // consumed and reported empty.
      if (line.size() > kLongestLine) {
        tooLong_ = true;
        line = {};
        ++lineNumber_;
        return true;
      }
      break;
    }
    // More than kLongestLine pending bytes and still no LF: the rest of the line is read and
    // dropped up to its LF, refilling as needed.
    if (end_ - begin_ > kLongestLine) {
      // Too long: drop it up to its end.
      tooLong_ = true;
      begin_ = end_;
      searched = begin_;
      for (;;) {
        if (!fill() && end_ == begin_) break;
        const void* end = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
        if (end != nullptr) {
          begin_ = static_cast<std::size_t>(static_cast<const char*>(end) - buffer_.data()) + 1;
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
    // fill moved the pending bytes to offset 0, so the search restarts just past the `before`
    // bytes already scanned.
    searched = begin_ + before;
    // No new bytes means any pending bytes form the final line without an LF. A read error returns
    // false.
    if (!more || end_ - begin_ == before) {
      if (error_ != 0 || end_ == begin_) return false;
      line = {buffer_.data() + begin_, end_ - begin_};  // the last line, without LF
      begin_ = end_;
      break;
    }
  }
  // Removing the CR makes a CR LF ending give the same line as an LF ending.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++lineNumber_;
  return true;
}

}  // namespace quorvex::archive
