#include "decoder/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/posix_io.h"

namespace quorvex {

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

SmallTextFile ReadSmallTextFile(const std::string& path, std::size_t limit) {
  SmallTextFile file;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    file.found = errno != ENOENT;
    file.error = std::strerror(errno);
    return file;
  }
  file.found = true;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    file.error = std::strerror(errno);
    return file;
  }
  if (S_ISDIR(status.st_mode)) {
    file.error = std::strerror(EISDIR);
    return file;
  }
  if (!S_ISREG(status.st_mode)) {
    file.error = "not a regular file";
    return file;
  }
  // One byte beyond the limit tells whether there was more.
  std::string text;
  if (const int error = ReadAll(fd.get(), text, limit + 1); error != 0) {
    file.error = std::strerror(error);
    return file;
  }
  if (text.size() > limit) {
    text.resize(limit);
    const std::size_t lastEnd = text.find_last_of("\r\n");
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd);
    file.cutShort = true;
  }
  if (WithoutByteOrderMark(text).size() != text.size()) text.erase(0, 3);
  file.text = std::move(text);
  return file;
}

void IgnoredLines::add(std::size_t line, std::string reason) {
  ++count_;
  if (named_.size() < kNamed) named_.push_back({line, std::move(reason)});
}

std::string IgnoredLines::text(std::string_view fileName) const {
  if (count_ == 0) return "";
  std::string text(fileName);
  text += ": " + std::to_string(count_) + (count_ == 1 ? " line ignored: " : " lines ignored: ");
  for (std::size_t i = 0; i < named_.size(); ++i) {
    if (i != 0) text += ", ";
    text += "line " + std::to_string(named_[i].line) + " (" + named_[i].reason + ")";
  }
  if (count_ > named_.size()) text += ", …";
  return text;
}

}  // namespace quorvex
