#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/posix_io.h"
#include "decoder/reception_time.h"

namespace quorvex {

// The log of a live reception. Every frame received goes to the file at once,
// behind a timestamp frame that holds its reception time in the text form the
// log reader takes up, so a later Open gives the same records with the same
// times and a crash of the program loses nothing already received.
class LiveRecording {
 public:
  LiveRecording() = default;
  ~LiveRecording();
  LiveRecording(const LiveRecording&) = delete;
  LiveRecording& operator=(const LiveRecording&) = delete;

  // Creates a new log live-YYYYMMDD-HHMMSS.kss in `folder`, named after
  // `startMs` (UTC); a name taken already gets "-2", "-3", ... behind it.
  bool create(const std::string& folder, std::int64_t startMs);
  // Opens `path` for appending, creating it where it does not exist. Only a
  // regular file takes a recording: a folder, FIFO, socket or device is
  // refused without blocking, and error() says which it is.
  bool open(const std::string& path);
  void close();

  // Appends a received frame behind a timestamp frame holding `rxTime`. A
  // timestamp frame received from the stream is written as it came, alone.
  bool append(std::span<const std::uint8_t> frame, const ReceptionTime& rxTime);

  // Where the last append began in the file (its timestamp frame, where it
  // wrote one), and where the file ended behind it; both as the file's
  // offsets, so a reader of the log finds the frame there.
  std::uint64_t lastAppendOffset() const { return lastAppendAt_; }
  std::uint64_t end() const { return end_; }

  bool isOpen() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // Why the last create, open or append failed.
  const std::string& error() const { return error_; }

  // "live-YYYYMMDD-HHMMSS.kss" for a time in ms since 1970 (UTC).
  static std::string FileName(std::int64_t startMs);

 private:
  bool openFile(const std::string& path, int flags);

  FileDescriptor fd_;
  std::string path_;
  std::string error_;
  std::string buffer_;
  ReceptionTimeTexts timeTexts_;
  std::uint64_t lastAppendAt_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace quorvex
