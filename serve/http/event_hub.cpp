/*
 * Keeps one shared pointer to the newest snapshot. Each stream keeps the text it is sending and
 * how much of it has gone. publish, keepAlive and stop change the hub's state under one mutex and
 * resume every suspended stream. When libmicrohttpd next calls Read, a stream that has sent all
 * its text takes the newest snapshot if it has one, else a keep-alive, else it suspends again.
 * Streams come from open and are deleted in Close, which also wakes waitUntilClosed.
 */
#include "serve/http/event_hub.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvex::serve {

namespace {

// One shared text serves every stream, so a keep-alive costs no allocation per stream. In the
// event-stream format a line starting with a colon is a comment, which clients ignore.
const std::shared_ptr<const std::string>& KeepAliveText() {
  static const auto text = std::make_shared<const std::string>(": keep-alive\n\n");
  return text;
}

}  // namespace

class EventHub::Stream {
 public:
  EventHub* hub = nullptr;
  MHD_Connection* connection = nullptr;
  std::shared_ptr<const std::string> sending;  // the event under way
  std::size_t sent = 0;                        // of `sending`
  std::uint64_t sequence = 0;                  // of the snapshot sent last
  // Compared with the hub's count in Read. A stream sends a keep-alive only when the count has
  // moved since it last caught up. A snapshot also catches it up, so a stream just given an event
  // gets no keep-alive for the same tick.
  std::uint64_t keepAlives = 0;                // the keep-alives due so far when it was idle
  bool suspended = false;
  std::shared_ptr<void> slot;
};

// Example: the JSON {"a":\r\n1} gives "event: now\ndata: {"a":\ndata: 1}\n\n". The \r is dropped
// and the \n starts a new data line.
std::string EventText(std::string_view json) {
  std::string text = "event: now\ndata: ";
  text.reserve(json.size() + 32);
  for (const char c : json) {
    if (c == '\n')
      text += "\ndata: ";
    else if (c != '\r')
      text.push_back(c);
  }
  text += "\n\n";
  return text;
}

std::uint64_t EventHub::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void EventHub::publish(std::string eventText) {
  auto snapshot = std::make_shared<const std::string>(std::move(eventText));
  std::lock_guard lock(mutex_);
  newest_ = std::move(snapshot);
  ++sequence_;
  resumeAllLocked();
}

void EventHub::keepAlive() {
  std::lock_guard lock(mutex_);
  ++keepAlives_;
  resumeAllLocked();
}

void EventHub::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  resumeAllLocked();
}

bool EventHub::waitUntilClosed(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  return closed_.wait_for(lock, most, [this] { return streams_.empty(); });
}

EventHub::Stream* EventHub::open(MHD_Connection* connection, std::string first,
                                 std::uint64_t sequence, std::shared_ptr<void> slot) {
  auto stream = std::make_unique<Stream>();
  stream->hub = this;
  stream->connection = connection;
  stream->sending = std::make_shared<const std::string>(std::move(first));
  stream->sequence = sequence;
  stream->slot = std::move(slot);
  std::lock_guard lock(mutex_);
  // Checked under the lock, so a stream is either in streams_ before stop sets the flag or
  // refused. On null the unique_ptr deletes the stream, and its slot goes with it.
  if (stopped_) return nullptr;
  // Taken at open, so a keep-alive that fell due before the stream began is not sent to it.
  stream->keepAlives = keepAlives_;
  streams_.insert(stream.get());
  return stream.release();
}

ssize_t EventHub::Read(void* cls, std::uint64_t, char* into, std::size_t most) {
  auto& stream = *static_cast<Stream*>(cls);
  EventHub& hub = *stream.hub;
  std::lock_guard lock(hub.mutex_);
  // Once stopped, every read ends the response, even in the middle of an event.
  if (hub.stopped_) return MHD_CONTENT_READER_END_OF_STREAM;
  if (stream.sent == stream.sending->size()) {
    // Missed snapshots are skipped. A stream at 3 with the hub at 5 goes straight to 5 and counts
    // as caught up on keep-alives too.
    if (stream.sequence < hub.sequence_ && hub.newest_) {
      stream.sending = hub.newest_;
      stream.sequence = hub.sequence_;
      stream.keepAlives = hub.keepAlives_;
    } else if (stream.keepAlives < hub.keepAlives_) {
      stream.sending = KeepAliveText();
      stream.keepAlives = hub.keepAlives_;
    } else {
      // Nothing to send: the connection waits, outside the server's loop,
      // until the hub has something; the hub's lock makes the suspension
      // and a wake-up one after the other.
      stream.suspended = true;
      MHD_suspend_connection(stream.connection);
      return 0;
    }
    stream.sent = 0;
  }
  // Hands out at most `most` bytes; the rest of the same text goes out on later calls, until sent
  // reaches its size.
  const std::size_t size = std::min(most, stream.sending->size() - stream.sent);
  std::memcpy(into, stream.sending->data() + stream.sent, size);
  stream.sent += size;
  return static_cast<ssize_t>(size);
}

void EventHub::Close(void* cls) {
  auto* stream = static_cast<Stream*>(cls);
  {
    std::lock_guard lock(stream->hub->mutex_);
    stream->hub->streams_.erase(stream);
  }
  // Notified after the erase is made under the lock, so waitUntilClosed, which checks streams_
  // under that lock, cannot miss the last close.
  stream->hub->closed_.notify_all();
  delete stream;
}

// Needs mutex_ held. Clearing the flag before resuming pairs each suspend with one resume, so a
// second wake-up does not resume twice.
void EventHub::resumeAllLocked() {
  for (Stream* stream : streams_) {
    if (!stream->suspended) continue;
    stream->suspended = false;
    MHD_resume_connection(stream->connection);
  }
}

}  // namespace quorvex::serve
