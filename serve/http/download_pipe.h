#pragma once

// The bytes of a download on their way from the worker that writes them to
// the server's thread that sends them: at most `capacity` bytes wait, so a
// slow client holds the writer back instead of growing the server's memory,
// and a client that takes nothing for `stall` (or is gone) ends the writing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/types.h>

struct MHD_Connection;

namespace quorvex::serve {

class DownloadPipe {
 public:
  DownloadPipe(MHD_Connection* connection, std::size_t capacity, std::chrono::milliseconds stall);

  // The worker: waits for room; false when the client is gone, stalled or
  // the server stops, and the download is then cut.
  bool put(std::string_view piece);
  // The worker: the body is complete (`whole`), or it failed midway and the
  // connection is cut so that the client cannot take a short body for whole.
  void end(bool whole);

  // The server's thread, as libmicrohttpd asks for content: the bytes copied
  // into `into`, or its codes for an end or an error; with nothing waiting
  // the connection is suspended until the worker brings more.
  ssize_t read(char* into, std::size_t most);
  // The client's connection is over: the worker stops at its next piece.
  void gone();
  // The server stops: the worker stops and the connection is cut.
  void stop();

 private:
  void resumeLocked();

  MHD_Connection* const connection_;
  const std::size_t capacity_;
  const std::chrono::milliseconds stall_;
  std::mutex mutex_;
  std::condition_variable roomMade_;
  std::string bytes_;
  std::size_t taken_ = 0;  // bytes_ sent already, dropped in bulk
  std::chrono::steady_clock::time_point lastTaken_;
  bool ended_ = false;
  bool whole_ = false;
  bool gone_ = false;
  bool stopped_ = false;
  bool suspended_ = false;
};

}  // namespace quorvex::serve
