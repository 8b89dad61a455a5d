#include "outputs/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/temporary_files.h"
#include "base/termination_signals.h"
#include "decoder/visible_text.h"
#include "outputs/same_file.h"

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

// Follows the symbolic links that `path` ends in, a dangling one included,
// to the name that is to be written; 0 or an errno value.
int FollowLinks(std::string& path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  return ELOOP;
}

// ".NAME.XXXXXX" with six random letters and digits, within the length
// limit of a file name.
std::string TemporaryNameFor(const std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string temporary(1, '.');
  temporary.append(name, 0, NAME_MAX - 8).push_back('.');
  for (int i = 0; i < 6; ++i) temporary.push_back(kLetters[pick(random)]);
  return temporary;
}

bool FileSystemHasNoUnnamedFiles(int errorNumber) {
  // EISDIR: a kernel older than O_TMPFILE takes it for O_DIRECTORY.
  return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::fail(int errorNumber) {
  if (error_.empty()) error_ = std::strerror(errorNumber);
}

bool OutputFile::open(const std::string& path, std::span<const std::string> inputs) {
  path_ = path;
  if (const std::string* input = FindInputAmong(path, inputs)) {
    refusedInput_ = input;
    error_ = "it is the input " + VisibleText(*input);
    return false;
  }
  buffer_.resize(kBufferSize);

  if (const int error = FollowLinks(path_); error != 0) {
    fail(error);
    return false;
  }
  name_ = FileNameOf(path_);
  struct stat info {};
  existed_ = ::stat(path_.c_str(), &info) == 0;
  if ((existed_ && S_ISDIR(info.st_mode)) || name_.empty()) {
    fail(EISDIR);
    return false;
  }
  if (existed_ && !S_ISREG(info.st_mode)) {
    existed_ = false;
    // A FIFO would hold the open until a reader comes, perhaps for ever; one
    // without a reader fails at once instead (ENXIO), and writes then wait
    // for the reader as usual.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENXIO)
        error_ = "a pipe without a reader";
      else
        fail(errno);
      return false;
    }
    file_.reset(fd);
    fd_ = fd;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags != -1) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }

  const int folderFd = ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    fail(errno);
    return false;
  }
  folder_.reset(folderFd);
  // A new file gets 0666 less the process's umask from the kernel itself;
  // a replaced one keeps its permission bits.
  if (!openTemporary(0666)) {
    closeAll();
    return false;
  }
  if (existed_) ::fchmod(fd_, info.st_mode & 0777);
  return true;
}

bool OutputFile::openTemporary(mode_t mode) {
  temporaryInUse_ = true;
  if (temporary_ == Temporary::UnnamedWherePossible) {
    const int fd = ::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      file_.reset(fd);
      fd_ = fd;
      unnamed_ = true;
      return true;
    }
    if (!FileSystemHasNoUnnamedFiles(errno)) {
      fail(errno);
      return false;
    }
  }
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    TerminationSignalsBlocked blocked;  // until the new file is registered
    const std::string name = TemporaryNameFor(name_);
    const int fd = ::openat(folder_.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      file_.reset(fd);
      fd_ = fd;
      temporaryName_ = name;
      signalSlot_ = RegisterTemporaryFile(folder_.get(), name);
      return true;
    }
    error = errno;
  }
  fail(error);
  return false;
}

void OutputFile::attach(int fd) {
  fd_ = fd;
  buffer_.resize(kBufferSize);
}

void OutputFile::write(std::string_view bytes) {
  if (!error_.empty() || fd_ < 0) return;
  if (used_ + bytes.size() > kBufferSize) {
    if (!flush()) return;
    if (bytes.size() > kBufferSize) {
      writeAll(bytes);
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

char* OutputFile::beginWrite(std::size_t size) {
  inPlace_ = false;
  if (!error_.empty() || fd_ < 0 || size > kBufferSize) return ByteOutput::beginWrite(size);
  if (used_ + size > kBufferSize && !flush()) return ByteOutput::beginWrite(size);
  inPlace_ = true;
  return buffer_.data() + used_;
}

void OutputFile::endWrite(const char* end) {
  if (inPlace_)
    used_ = static_cast<std::size_t>(end - buffer_.data());
  else
    ByteOutput::endWrite(end);
  inPlace_ = false;
}

bool OutputFile::flush() {
  const bool written = writeAll({buffer_.data(), used_});
  used_ = 0;
  return written;
}

bool OutputFile::writeAll(std::string_view bytes) {
  const int error = WriteAll(fd_, bytes);
  if (error != 0) fail(error);
  return error == 0;
}

// Gives the synced temporary file its final name. An unnamed file gets a
// name by linking; where a file of that name exists it is linked under a
// temporary name first and renamed over it, which replaces it in one step.
bool OutputFile::putInPlace() {
  if (unnamed_) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    auto linkAs = [&](const std::string& name) {
      if (::linkat(AT_FDCWD, procPath.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
      // Without /proc, linking by descriptor needs a privilege most lack.
      if (errno == ENOENT && ::linkat(fd_, "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
      return errno;
    };
    if (!existed_) {
      const int error = linkAs(name_);
      if (error == 0) return true;
      if (error != EEXIST) {
        fail(error);
        return false;
      }
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      TerminationSignalsBlocked blocked;  // until the new name is registered
      const std::string name = TemporaryNameFor(name_);
      error = linkAs(name);
      if (error == 0) {
        temporaryName_ = name;
        signalSlot_ = RegisterTemporaryFile(folder_.get(), name);
      }
    }
    if (error != 0) {
      fail(error);
      return false;
    }
  }
  if (::renameat(folder_.get(), temporaryName_.c_str(), folder_.get(), name_.c_str()) != 0) {
    fail(errno);
    return false;
  }
  UnregisterTemporaryFile(signalSlot_);
  signalSlot_ = -1;
  temporaryName_.clear();
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "not open";
    return false;
  }
  if (error_.empty()) flush();
  if (!temporaryInUse_) {
    // Some files report a failed write only when they are closed.
    if (const int error = file_.close(); error != 0) fail(error);
    fd_ = -1;
    return error_.empty();
  }
  // The data reach the disk before the name does, and the name after it.
  if (error_.empty() && ::fsync(fd_) != 0) fail(errno);
  if (error_.empty() && putInPlace()) {
    if (::fsync(folder_.get()) != 0 && errno != EINVAL) fail(errno);
    temporaryInUse_ = false;
  }
  const bool committed = error_.empty();
  discard();  // closes; removes the temporary file after a failure
  return committed;
}

void OutputFile::discard() {
  if (!temporaryName_.empty()) {
    UnregisterTemporaryFile(signalSlot_);
    signalSlot_ = -1;
    ::unlinkat(folder_.get(), temporaryName_.c_str(), 0);
    temporaryName_.clear();
  }
  temporaryInUse_ = false;
  closeAll();
}

void OutputFile::closeAll() {
  file_.reset();
  fd_ = -1;
  folder_.reset();
}

}  // namespace quorvex
