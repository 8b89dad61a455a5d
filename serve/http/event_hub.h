#pragma once

// The event streams of /api/events: the newest snapshot of the archive's
// state and the streams that send it. A stream keeps only what it is sending
// and the number of the snapshot it sent last; a snapshot published while a
// client has not taken the one before replaces it for that client, so a
// client that never reads costs its socket's buffer and one pointer, never a
// queue. Idle streams are suspended and woken by a new snapshot, a
// keep-alive or the server's stop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <sys/types.h>

struct MHD_Connection;

namespace quorvex::serve {

// "event: now\ndata: <json>\n\n", the JSON's line ends (if any) as further
// data lines, so that no text of it can end the event early.
std::string EventText(std::string_view json);

class EventHub {
 public:
  class Stream;

  // The number of the newest snapshot (0 before the first).
  std::uint64_t sequence() const;
  // A new snapshot (an EventText) for every stream.
  void publish(std::string eventText);
  // A keep-alive comment for every stream that is idle when it is due.
  void keepAlive();
  // Every stream ends; streams opened later end at once.
  void stop();
  // Waits up to `most` until no stream is open; false when one still is.
  bool waitUntilClosed(std::chrono::milliseconds most);

  // A stream that sends `first` (whose snapshot number was `sequence`), then
  // every newer snapshot. Null when the hub has stopped. `slot` is held
  // until the stream ends.
  Stream* open(MHD_Connection* connection, std::string first, std::uint64_t sequence,
               std::shared_ptr<void> slot);
  // libmicrohttpd's content reader of a stream, and its end.
  static ssize_t Read(void* stream, std::uint64_t position, char* into, std::size_t most);
  static void Close(void* stream);

 private:
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  std::shared_ptr<const std::string> newest_;
  std::uint64_t sequence_ = 0;
  std::uint64_t keepAlives_ = 0;
  bool stopped_ = false;
  std::set<Stream*> streams_;

  void resumeAllLocked();
};

}  // namespace quorvex::serve
