#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix_io.h"

namespace quorvex::archive {

// An input file, opened for reading only when it is a regular file: a
// FIFO is refused without waiting for a writer, a device without being read.
struct InputFile {
  FileDescriptor fd;
  std::string error;  // why it cannot be read; "" when it can
  std::int64_t modifiedMs = 0;
};
InputFile OpenInputFile(const std::string& path);

// Reads up to `limit` bytes from the start of `fd` into `bytes` and goes back
// to the start. Returns 0 or the errno of the read.
int ReadHead(int fd, std::size_t limit, std::string& bytes);

// The lines of a file, read through a buffer of fixed size, so that a file
// of any length (or one long line) takes bounded memory. A line's CR LF or
// LF is not part of it.
class LineReader {
 public:
  static constexpr std::size_t kLongestLine = 64 * 1024;  // bytes

  explicit LineReader(int fd) : fd_(fd), buffer_(2 * kLongestLine) {}

  // The next line, false at the file's end or after a read error (error()).
  // A line longer than kLongestLine comes back empty with tooLong() set.
  bool next(std::string_view& line);
  bool tooLong() const { return tooLong_; }
  std::size_t lineNumber() const { return lineNumber_; }
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool tooLong_ = false;
  std::size_t lineNumber_ = 0;
  int error_ = 0;
};

}  // namespace quorvex::archive
