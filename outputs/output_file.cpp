#include "outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quorvex {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
}

void OutputFile::fail(int errorNumber) {
  if (error_.empty()) error_ = std::strerror(errorNumber);
}

bool OutputFile::open(const std::string& path) {
  path_ = path;
  buffer_.reserve(kBufferSize);

  // Write beside the file a link points to, so the link itself stays.
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
      ::realpath(path.c_str(), resolved) != nullptr)
    target = resolved;

  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    fail(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      fail(errno);
      return false;
    }
    ownsFd_ = true;
    return true;
  }

  std::string pattern = DirectoryOf(target) + "/." + FileNameOf(target) + ".XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    fail(errno);
    return false;
  }
  ownsFd_ = true;
  temporaryPath_ = pattern;
  path_ = target;
  ::fchmod(fd_, exists ? (info.st_mode & 07777) : NewFileMode());
  return true;
}

void OutputFile::attach(int fd) {
  fd_ = fd;
  ownsFd_ = false;
  buffer_.reserve(kBufferSize);
}

void OutputFile::write(std::string_view bytes) {
  if (!error_.empty() || fd_ < 0) return;
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (!flush()) return;
    if (bytes.size() > kBufferSize) {
      buffer_.assign(bytes);
      flush();
      return;
    }
  }
  buffer_.append(bytes);
}

bool OutputFile::flush() {
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno);
      buffer_.clear();
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "not open";
    return false;
  }
  if (error_.empty()) flush();
  if (ownsFd_) {
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    if (error_.empty() && ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) fail(errno);
    if (error_.empty()) temporaryPath_.clear();
    // On failure the destructor removes the temporary file.
  }
  return error_.empty();
}

}  // namespace quorvex
