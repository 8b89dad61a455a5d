/*
 * Passes a download's bytes from the worker thread that writes them to libmicrohttpd's content
 * reader, through a buffer bounded by capacity. put blocks while the buffer is full, and fails
 * once the client is gone, the pipe is stopped, or no read has taken bytes within the stall time.
 * read copies out what waits, or suspends the connection when nothing does; put, end and stop
 * resume it. end tells whether the body finished whole.
 */
#include "serve/http/download_pipe.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>

namespace quorvex::serve {

DownloadPipe::DownloadPipe(MHD_Connection* connection, std::size_t capacity,
                           std::chrono::milliseconds stall)
    : connection_(connection),
      capacity_(capacity),
      stall_(stall),
      lastTaken_(std::chrono::steady_clock::now()) {}

bool DownloadPipe::put(std::string_view piece) {
  std::unique_lock lock(mutex_);
  while (!piece.empty()) {
    for (;;) {
      if (gone_ || stopped_) return false;
      // Full means the unread bytes have reached capacity.
      if (bytes_.size() - taken_ < capacity_) break;
      const auto deadline = lastTaken_ + stall_;
      // The stall deadline counts from the last read, not from when put began to wait.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      roomMade_.wait_until(lock, deadline);
    }
    // The bytes sent are dropped once they are half the room, so that each
    // byte is moved at most once more and the buffer stays within 1.5 times
    // its capacity.
    if (taken_ >= capacity_ / 2) {
      bytes_.erase(0, taken_);
      taken_ = 0;
    }
    // After the wait, the unread bytes are below capacity, so room is at least 1.
    const std::size_t room = capacity_ - (bytes_.size() - taken_);
    const std::size_t size = std::min(room, piece.size());
    bytes_.append(piece.substr(0, size));
    piece.remove_prefix(size);
    resumeLocked();
  }
  return true;
}

void DownloadPipe::end(bool whole) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  whole_ = whole;
  resumeLocked();
}

ssize_t DownloadPipe::read(char* into, std::size_t most) {
  std::lock_guard lock(mutex_);
  const std::size_t waiting = bytes_.size() - taken_;
  if (waiting > 0 && !stopped_) {
    const std::size_t size = std::min(waiting, most);
    std::memcpy(into, bytes_.data() + taken_, size);
    taken_ += size;
    // When everything has been read, the buffer is emptied outright, with no bytes moved.
    if (taken_ == bytes_.size()) {
      bytes_.clear();
      taken_ = 0;
    }
    lastTaken_ = std::chrono::steady_clock::now();
    roomMade_.notify_all();
    return static_cast<ssize_t>(size);
  }
  // A stop or an unfinished end ends with an error, so that the client sees a cut rather than a
  // short body.
  if (stopped_ || (ended_ && !whole_)) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (ended_) return MHD_CONTENT_READER_END_OF_STREAM;
  // Returns 0 bytes with the connection suspended; only resumeLocked, from put, end or stop,
  // resumes it.
  suspended_ = true;
  MHD_suspend_connection(connection_);
  return 0;
}

void DownloadPipe::gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  // Once gone_ is set, resumeLocked never resumes the connection again.
  suspended_ = false;
  roomMade_.notify_all();
}

void DownloadPipe::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  roomMade_.notify_all();
  resumeLocked();
}

void DownloadPipe::resumeLocked() {
  if (!suspended_ || gone_) return;
  suspended_ = false;
  MHD_resume_connection(connection_);
}

}  // namespace quorvex::serve
