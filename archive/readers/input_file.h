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
// of any length (or one long line) takes bounded memory. A line ends in LF,
// CR LF or CR alone, as editors and systems write them; the end is not part
// of it. A UTF-8 byte-order mark at the file's start is not part of its
// first line.
class LineReader {
 public:
  // Room for the longest frame the archive keeps as hex text.
  static constexpr std::size_t kLongestLine = 256 * 1024;  // bytes

  explicit LineReader(int fd) : fd_(fd), buffer_(2 * kLongestLine) {}

  // The next line, false at the file's end or after a read error (error()).
  // A line longer than kLongestLine comes back empty with tooLong() set.
  bool next(std::string_view& line);
  bool tooLong() const { return tooLong_; }
  std::size_t lineNumber() const { return lineNumber_; }
  int error() const { return error_; }

 private:
  bool fill();
  // The first CR or LF from `from` up to the buffer's end, or null.
  const char* findEnd(std::size_t from);
  // Where the next byte of one kind (LF, CR) stands in the buffer, or, not
  // found, how far it was searched: each byte of the buffer is searched for
  // each kind once, so that a file of CR line ends costs no search of the
  // whole buffer for an LF at every line.
  struct Mark {
    std::size_t at = 0;
    bool found = false;
  };
  std::size_t nextOf(char byte, std::size_t from, Mark& mark) const;
  // Takes the LF of a CR LF whose CR ended the last line.
  void skipLfAfterCr();

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool tooLong_ = false;
  bool afterCr_ = false;  // the last line ended in CR
  Mark lf_, cr_;
  std::size_t lineNumber_ = 0;
  int error_ = 0;
};

}  // namespace quorvex::archive
