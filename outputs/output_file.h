#pragma once

#include <sys/types.h>

#include <span>
#include <string>

#include "base/posix_io.h"
#include "outputs/record_writer.h"

namespace quorvex {

// A file written so that a failure never leaves a damaged file behind.
//
// A regular file (or a new one) is written into a temporary file in its
// folder and put in place by commit(); until then an existing file of that
// name stays as it was. Where the file system allows, the temporary file has
// no name at all, so a process killed outright leaves nothing behind; else
// it is named ".NAME.XXXXXX" and removed on SIGINT, SIGTERM and SIGHUP by
// RemoveRegisteredTemporaryFiles() (base/temporary_files.h), in a program
// that has it run on them. The committed file and its folder entry are
// synced to the disk. A symbolic link, even one whose target does not exist
// yet, stays a link and its target is written. A device or a pipe
// (/dev/null, a FIFO) is written directly and never replaced; a FIFO
// without a reader is refused rather than waited for. Writes are buffered;
// the first failure is kept and reported by commit().
//
// Every file the program writes is opened here, with the files the run
// reads: an output that is one of them, under any name, is refused, so no
// output can destroy its own input.
class OutputFile : public ByteOutput {
 public:
  enum class Temporary {
    UnnamedWherePossible,
    Named,  // as on a file system without unnamed files; for tests
  };

  explicit OutputFile(Temporary temporary = Temporary::UnnamedWherePossible)
      : temporary_(temporary) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;  // discards an uncommitted temporary file

  // Opens `path` for an output made from `inputs`; false with error() on
  // failure. An output that is one of `inputs` (the same file through any
  // name or link) is refused, and refusedInput() names that input.
  bool open(const std::string& path, std::span<const std::string> inputs);
  // Writes to an already open descriptor, such as standard output.
  void attach(int fd);

  void write(std::string_view bytes) override;
  char* beginWrite(std::size_t size) override;
  void endWrite(const char* end) override;

  // Flushes, syncs, closes and puts the file in place; false with error()
  // when anything failed, in which case the final name is left untouched.
  bool commit();
  // Drops what was written to a temporary file; the final name is left
  // untouched. Bytes already written to a device or descriptor stay written.
  void discard();

  // Whether a write has failed; later writes are dropped.
  bool failed() const { return !error_.empty(); }
  // Whether the bytes go straight to a device, a pipe or a descriptor, so
  // that there is nothing to commit or discard.
  bool writesDirectly() const { return fd_ >= 0 && !temporaryInUse_; }
  // Whether a regular file of the final name existed when it was opened.
  bool replacesExistingFile() const { return existed_; }

  const std::string& error() const { return error_; }
  // The input an output was refused for; null when it was not refused.
  const std::string* refusedInput() const { return refusedInput_; }
  // The name that is written: the given path, or the target of its links.
  const std::string& path() const { return path_; }

 private:
  bool flush();
  bool writeAll(std::string_view bytes);
  void fail(int errorNumber);
  bool openTemporary(mode_t mode);
  bool putInPlace();
  void closeAll();

  static constexpr std::size_t kBufferSize = 1 << 20;  // bytes

  Temporary temporary_;
  FileDescriptor file_;          // opened here: a temporary file, a device or a pipe
  int fd_ = -1;                  // where the bytes go: file_, or a descriptor attached
  bool temporaryInUse_ = false;  // fd_ is a temporary file to be committed
  bool unnamed_ = false;         // ... one without a name (O_TMPFILE)
  bool existed_ = false;
  FileDescriptor folder_;
  std::string path_;           // final path
  std::string name_;           // final file name inside folder_
  std::string temporaryName_;  // named temporary file inside folder_, "" when none
  int signalSlot_ = -1;        // where the signal handler finds temporaryName_
  std::string buffer_;  // kBufferSize bytes once open, the first used_ of them written
  std::size_t used_ = 0;
  bool inPlace_ = false;  // beginWrite handed out room in buffer_
  std::string error_;
  const std::string* refusedInput_ = nullptr;
};

}  // namespace quorvex
