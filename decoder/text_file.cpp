/*
 * Reads operator-written text files within a byte limit: anything but a regular file is refused,
 * an overlong read is cut back to its last line break, and a leading UTF-8 byte-order mark is
 * dropped. IgnoredLines counts every rejected line but keeps only the first few with their
 * reasons, and text() joins them into one message.
 */
#include "decoder/text_file.h"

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
  const RegularFile opened = OpenRegularFile(path);
  // Only a missing name counts as not found; a file that exists but cannot be opened is found and
  // carries an error.
  file.found = opened.error != ENOENT;
  if (opened.error != 0) {
    file.error = std::strerror(opened.error);
    return file;
  }
  if (opened.notRegular) {
    file.error = "not a regular file";
    return file;
  }
  const FileDescriptor& fd = opened.fd;
  // One byte beyond the limit tells whether there was more.
  std::string text;
  if (const int error = ReadAll(fd.get(), text, limit + 1); error != 0) {
    file.error = std::strerror(error);
    return file;
  }
  if (text.size() > limit) {
    text.resize(limit);
    const std::size_t lastEnd = text.find_last_of("\r\n");
    // Example with limit 10 and the bytes "a=1\nb=22\nc=3": the first 10 are "a=1\nb=22\nc", the
    // last line break is at 8, so "a=1\nb=22" is kept. Without any line break nothing is kept.
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd);
    file.cutShort = true;
  }
  // The mark is removed only after the cut, so the limit counts its three bytes too.
  if (WithoutByteOrderMark(text).size() != text.size()) text.erase(0, 3);
  file.text = std::move(text);
  return file;
}

void IgnoredLines::add(std::size_t line, std::string reason) {
  ++count_;
  // Every call is counted, but only the first kNamed (5) keep their line and reason.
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
