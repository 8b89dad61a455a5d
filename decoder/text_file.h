#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// A small text file the operator writes (conf.ini, limits.ini), read whole.
struct SmallTextFile {
  bool found = false;  // false: nothing of that name (or a link to nothing)
  std::string error;   // why it could not be read; "" when it was
  std::string text;    // without a leading UTF-8 byte-order mark
  bool cutShort = false;  // longer than the limit: `text` holds its whole lines within it
};

// The most of a small text file that is read, in bytes.
inline constexpr std::size_t kSmallTextFileLimit = 64 * 1024;

// Reads the file at `path` when it is a regular file: a folder, a FIFO or a
// device is refused without being read or waited for, so no such name can
// block the program or fill its memory. A file longer than `limit` gives its
// complete lines within the limit, since half a line is no setting.
SmallTextFile ReadSmallTextFile(const std::string& path, std::size_t limit = kSmallTextFileLimit);

// `text` without a UTF-8 byte-order mark at its start, which editors on some
// systems put before the first line.
std::string_view WithoutByteOrderMark(std::string_view text);

// A line of a text file that was ignored, and why.
struct IgnoredLine {
  std::size_t line = 0;  // from 1
  std::string reason;
};

// The lines of a text file that could not be used: every one counted, the
// first few kept with their reasons, so that a file of a million bad lines
// gives a short message and bounded memory.
class IgnoredLines {
 public:
  static constexpr std::size_t kNamed = 5;

  void add(std::size_t line, std::string reason);
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<IgnoredLine>& named() const { return named_; }

  // "" when none; else e.g. "limits.ini: 2 lines ignored: line 3 (unknown
  // caption "Foo"), line 7 (…)", with ", …" behind the first few.
  std::string text(std::string_view fileName) const;

 private:
  std::size_t count_ = 0;
  std::vector<IgnoredLine> named_;
};

}  // namespace quorvex
