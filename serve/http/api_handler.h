#pragma once

// What the web view's HTTP server asks of the archive behind it: the
// answers of /api/…, the downloads and the changes that the event streams
// tell. The server owns the connections, bounds and headers; a handler only
// makes answers, so that the server's tests drive it with a small fake.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::serve {

// The query parameters of a request, decoded, in their order; a name may
// come more than once ("p=6&p=20").
struct Query {
  std::vector<std::pair<std::string, std::string>> parameters;

  // The first value of `name`, or nothing.
  std::optional<std::string_view> first(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> all(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// A body written while it is sent (a download of a range).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Writes the whole body through `write`, piece by piece, on the calling
  // thread. `write` returns false when the client is gone or stalled; the
  // stream then ends at once. Throws std::runtime_error when the body fails
  // midway, so that the server cuts the connection rather than let a short
  // body look whole.
  virtual void writeTo(const std::function<bool(std::string_view piece)>& write) = 0;
};

struct StreamAnswer {
  // An error (status other than 200, with its JSON body), or status 200
  // with the content type of `body`.
  Answer head;
  std::unique_ptr<BodyStream> body;
  std::string fileName;  // offered to the browser for saving
};

class ApiHandler {
 public:
  virtual ~ApiHandler() = default;

  // GET /api/<name>; a name it does not know is a 404 answer. Called on the
  // server's worker threads, several at once.
  virtual Answer get(std::string_view name, const Query& query) = 0;
  // GET /api/<name> of a download ("records.csv", "records.jsonl"), on a
  // worker thread; the body is written on that thread too.
  virtual StreamAnswer download(std::string_view name, const Query& query) = 0;

  // Blocks at most `most`; true when the archive changed, and the answers
  // given after it returns see the change. One thread waits at a time.
  virtual bool waitForChange(std::chrono::milliseconds most) = 0;
  // Any thread: a wait under way, and each one after, returns false at once.
  virtual void stopWaiting() = 0;
  // The JSON of GET /api/now, which the event streams send after a change.
  virtual std::string nowJson() = 0;
};

}  // namespace quorvex::serve
