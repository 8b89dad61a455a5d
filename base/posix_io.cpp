#include "base/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvex {

void FileDescriptor::reset(int fd) noexcept {
  // close() is not retried after EINTR: on Linux the descriptor is gone
  // either way, and a retry could close one opened meanwhile by a thread.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() noexcept {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, std::string& text, std::size_t limit) {
  constexpr std::size_t kStep = 64 << 10;  // bytes a read asks for at most
  std::size_t got = 0;
  const std::size_t start = text.size();
  while (got < limit) {
    const std::size_t want = std::min(kStep, limit - got);
    text.resize(start + got + want);
    const ssize_t n = ::read(fd, text.data() + start + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      text.resize(start + got);
      return n < 0 ? errno : 0;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(start + got);
  return 0;
}

RegularFile OpenRegularFile(const std::string& path) {
  RegularFile file;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.fd.valid()) {
    file.error = errno;
    return file;
  }
  if (::fstat(file.fd.get(), &file.status) != 0) {
    file.error = errno;
  } else if (S_ISDIR(file.status.st_mode)) {
    file.error = EISDIR;
  } else if (!S_ISREG(file.status.st_mode)) {
    file.notRegular = true;
  } else {
    // Reads of a regular file wait for the disk as they should.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags != -1) ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
  }
  file.fd.reset();
  return file;
}

}  // namespace quorvex
