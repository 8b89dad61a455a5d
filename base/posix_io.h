#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

// Owns a file descriptor and closes it on every way out.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor held now, for a caller that reports a failed
  // close: 0, or the errno of close() (the descriptor is gone either way).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, again after a signal or a short write.
// Returns 0, or the errno of the write that failed (EIO when a write took
// nothing).
int WriteAll(int fd, std::string_view bytes) noexcept;

// Appends what `fd` holds from where it stands to its end, but no more than
// `limit` bytes in all, to `text`, again after a signal. Returns 0, or the
// errno of the read that failed.
int ReadAll(int fd, std::string& text, std::size_t limit);

// A file opened for reading only when it is a regular file: a FIFO is
// refused without waiting for a writer, a device without being read, a
// folder with EISDIR.
struct RegularFile {
  FileDescriptor fd;         // valid when the file is open for reading
  int error = 0;             // errno of the open or fstat; EISDIR for a folder
  bool notRegular = false;   // a device, socket or FIFO
  struct stat status {};     // of the file, once fstat answered
};
RegularFile OpenRegularFile(const std::string& path);

}  // namespace quorvex
