#pragma once

#include <string>

#include "outputs/record_writer.h"

namespace quorvex {

// A file written so that a failure never leaves a damaged file behind.
//
// A regular file (or a new one) is written beside its final name under a
// temporary name and renamed over it by commit(); until then an existing
// file of that name stays as it was. A device or a pipe (/dev/null, a FIFO)
// is written directly and never replaced. Writes are buffered; the first
// failure is kept and reported by commit().
class OutputFile : public ByteOutput {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;  // discards an uncommitted temporary file

  // Opens `path`; false with error() on failure.
  bool open(const std::string& path);
  // Writes to an already open descriptor, such as standard output.
  void attach(int fd);

  void write(std::string_view bytes) override;

  // Flushes, closes and puts the file in place; false with error() when
  // anything failed, in which case the final name is left untouched.
  bool commit();

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  bool flush();
  void fail(int errorNumber);

  static constexpr std::size_t kBufferSize = 1 << 20;  // bytes

  int fd_ = -1;
  bool ownsFd_ = false;
  std::string path_;           // final name
  std::string temporaryPath_;  // "" when written directly
  std::string buffer_;
  std::string error_;
};

}  // namespace quorvex
