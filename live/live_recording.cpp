#include "live/live_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "decoder/frame_rules.h"
#include "decoder/kiss_splitter.h"
#include "decoder/reception_time.h"

namespace quorvex {
namespace {

constexpr std::uint8_t kTimestampEnd = 0x0D;  // closes the text; not part of it

void AppendKissFrame(std::string& out, std::span<const std::uint8_t> frame) {
  out.push_back(static_cast<char>(kFend));
  for (const std::uint8_t byte : frame) {
    if (byte == kFend) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfend));
    } else if (byte == kFesc) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfesc));
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back(static_cast<char>(kFend));
}

// Why a file of this type cannot take a recording; null for a regular file.
const char* NotRegularReason(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "not a regular file (a folder)";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  return "not a regular file";
}

}  // namespace

LiveRecording::~LiveRecording() {
  close();
}

std::string LiveRecording::FileName(std::int64_t startMs) {
  // "YYYY-MM-DD HH:MM:SS.mmm UTC" gives the digits of the name.
  const std::string time = FormatReceptionTime(startMs);
  return "live-" + time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "-" +
         time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + ".kss";
}

bool LiveRecording::openFile(const std::string& path, int flags) {
  close();
  // A recording is a log on disk: a FIFO would block the open until a reader
  // comes, and a device or a terminal would take the frames away unseen.
  // The type is checked before the open, and again on what was opened, which
  // O_NONBLOCK keeps from blocking in between.
  struct stat before {};
  if ((flags & O_EXCL) == 0 && ::stat(path.c_str(), &before) == 0) {
    if (const char* reason = NotRegularReason(before.st_mode)) {
      error_ = reason;
      errno = EINVAL;
      return false;
    }
  }
  FileDescriptor fd(
      ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  if (!fd.valid()) {
    error_ = std::strerror(errno);
    return false;
  }
  struct stat opened {};
  const char* reason =
      ::fstat(fd.get(), &opened) != 0 ? "cannot be examined" : NotRegularReason(opened.st_mode);
  if (reason != nullptr ||
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    error_ = reason != nullptr ? reason : std::strerror(errno);
    fd.reset();
    errno = EINVAL;
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  error_.clear();
  lastAppendAt_ = end_ = static_cast<std::uint64_t>(opened.st_size);
  return true;
}

bool LiveRecording::create(const std::string& folder, std::int64_t startMs) {
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  const std::string name = FileName(startMs);
  const std::string stem = name.substr(0, name.size() - 4);
  // Never replaces a log: a name taken already gets a number.
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string path =
        prefix + (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".kss");
    if (openFile(path, O_CREAT | O_EXCL | O_APPEND)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool LiveRecording::open(const std::string& path) {
  return openFile(path, O_CREAT | O_APPEND);
}

void LiveRecording::close() {
  fd_.reset();
}

bool LiveRecording::append(std::span<const std::uint8_t> frame, const ReceptionTime& time) {
  if (!fd_.valid()) return false;
  buffer_.clear();
  if (frame.empty() || frame[0] != kTimestampCommand) {
    const std::string_view rxTime = timeTexts_.of(time);
    std::string stamp(1, static_cast<char>(kTimestampCommand));
    stamp += rxTime;
    // The log reader takes a stamp's text up to its first ";" as the time
    // where the text holds "UTC" somewhere. A stream's time without "UTC"
    // (its stamp had a ";" before it) gets ";UTC" behind, so that it reads
    // back the same. Such a time is at most 507 bytes, so the whole of it
    // stays within the 512 bytes the reader keeps of a frame.
    if (rxTime.find("UTC") == std::string_view::npos) stamp += ";UTC";
    stamp.push_back(static_cast<char>(kTimestampEnd));
    AppendKissFrame(buffer_, {reinterpret_cast<const std::uint8_t*>(stamp.data()), stamp.size()});
  }
  AppendKissFrame(buffer_, frame);
  // Both frames go to the file in one write, straight through to the system.
  if (const int error = WriteAll(fd_.get(), buffer_); error != 0) {
    error_ = std::strerror(error);
    return false;
  }
  // Appending leaves the descriptor at the file's end, behind what was written.
  const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (end >= 0) end_ = static_cast<std::uint64_t>(end);
  lastAppendAt_ = end_ >= buffer_.size() ? end_ - buffer_.size() : 0;
  return true;
}

}  // namespace quorvex
