/*
 * Serves over libmicrohttpd's epoll threads on a socket bound beforehand. Each request's head is
 * checked at once, and fixed files are answered on the I/O thread. API answers, first event
 * snapshots and downloads go to worker pools as Jobs, and their connections stay suspended until
 * Finish resumes them. A Request is libmicrohttpd's per-request context from OnTarget to
 * OnCompleted. After a resume, carryOn queues a buffer, an EventHub stream or a DownloadPipe
 * reader. A watch thread turns archive changes and keep-alive times into EventHub calls. stop
 * refuses new work, ends streams and pipes, answers suspended jobs, then waits a grace.
 */
#include "serve/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "serve/http/download_pipe.h"
#include "serve/http/event_hub.h"
#include "serve/http/listen_socket.h"
#include "serve/http/request_target.h"
#include "serve/http/worker_pool.h"

namespace quorvex::serve {

namespace {

// Allows only the page's own scripts, styles and connections, plus images as data URLs. Framing
// and forms are barred. It is added to every response, files and errors alike.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The block size given to libmicrohttpd for the event and download callbacks, so one read copies
// at most this many bytes.
constexpr std::size_t kStreamBlock = 16 * 1024;  // bytes a stream hands over at a time
// Caps one wait of the watch, so the loop re-checks watchStopped_ and the keep-alive time at least
// this often.
constexpr std::chrono::milliseconds kLongestWatch{1000};
// What a stop waits at most for the streams' ends and the refusals to leave.
constexpr std::chrono::milliseconds kStopGrace{1000};

// The words go in as they stand, without escaping, so only fixed texts without quotes or
// backslashes belong here.
std::string ErrorJson(std::string_view words) {
  return "{\"error\":\"" + std::string(words) + "\"}";
}

// At most `most` at once: a slot is held by whatever holds the pointer.
class Slots {
 public:
  explicit Slots(std::size_t most) : most_(most) {}
  // The pointer owns no object: its deleter gives the slot back. The count falls when the last
  // copy goes, whoever holds it: a Request, a stream or a worker's lambda. Null when all slots are
  // used. The Slots must outlive every pointer it gave out.
  std::shared_ptr<void> take() {
    std::lock_guard lock(mutex_);
    if (used_ >= most_) return nullptr;
    ++used_;
    return std::shared_ptr<void>(this, [](void* slots) { static_cast<Slots*>(slots)->release(); });
  }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    --used_;
  }
  const std::size_t most_;
  std::mutex mutex_;
  std::size_t used_ = 0;
};

enum class JobKind { Answer, Events, Download };

// A request handed to a worker: its connection waits, suspended, until the
// worker has made its answer (or the server stops and answers for it).
struct Job {
  JobKind kind = JobKind::Answer;
  MHD_Connection* connection = nullptr;
  std::mutex mutex;
  // True while the connection is parked for this job. Whoever clears it (Finish, stop, carryOn) is
  // the one that resumes, so each suspend gets one resume.
  bool suspended = false;
  bool done = false;
  // Set by stop for a job not yet done. Finish then returns false, and carryOn refuses the request
  // with 503.
  bool abandoned = false;
  bool owed = false;  // the server answers for it as it stops
  Answer answer;
  // A stream's first event and the number of its snapshot.
  std::string firstEvent;
  std::uint64_t sequence = 0;
  // A download's body on its way, and the name offered.
  std::shared_ptr<DownloadPipe> pipe;
  std::string fileName;
};

// One request's state from its first line to its end.
struct Request {
  std::string target;  // as the client sent it
  // The first OnRequest call brings only the head; this tells it apart from the call made once the
  // request is whole.
  bool headSeen = false;
  std::shared_ptr<Job> job;
  // An event stream's slot, held from openEvents until carryOn hands it to the hub's stream.
  std::shared_ptr<void> slot;
};

void AddHeaders(MHD_Response* response, bool api) {
  MHD_add_response_header(response, "Content-Security-Policy", kSecurityPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Cache-Control", api ? "no-store" : "no-cache");
}

// Takes `response` and destroys its own reference whether or not queuing worked; once queued,
// libmicrohttpd keeps its own reference.
MHD_Result Queue(MHD_Connection* connection, unsigned status, MHD_Response* response, bool api) {
  if (response == nullptr) return MHD_NO;
  AddHeaders(response, api);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Respond(MHD_Connection* connection, const Answer& answer, bool api = true,
                   const char* header = nullptr, const char* value = nullptr) {
  // Copied because the Answer may be gone before libmicrohttpd sends the body.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  if (header != nullptr) MHD_add_response_header(response, header, value);
  return Queue(connection, static_cast<unsigned>(answer.status), response, api);
}

MHD_Result RespondError(MHD_Connection* connection, int status, std::string_view words) {
  return Respond(connection, {status, "application/json", ErrorJson(words)});
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(Options options, ApiHandler& api)
      : options_(std::move(options)),
        api_(api),
        streamSlots_(ServerLimits::kEventStreams),
        downloadSlots_(ServerLimits::kDownloads) {}

  ~Impl() { stop(); }

  void start() {
    // A second start is a no-op.
    if (daemon_ != nullptr) return;
    const int fd = ListenOn(options_.listen);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    // Both pools exist before the daemon, since a request may be handed to them as soon as the
    // daemon runs.
    workers_ = std::make_unique<WorkerPool>(ServerLimits::kWorkers, ServerLimits::kWorkQueue);
    // At most kDownloads downloads run, and as many may wait in the queue.
    downloads_ = std::make_unique<WorkerPool>(ServerLimits::kDownloads, ServerLimits::kDownloads);
    const auto connections =
        static_cast<unsigned>(ConnectionsAllowed(options_.limits.connections));
    const auto timeout = static_cast<unsigned>(options_.limits.connectionTimeout.count());
    // ALLOW_SUSPEND_RESUME is what lets jobs and streams park their connections off the I/O
    // threads.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (bound.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    // OnTarget's result becomes each request's context, and OnCompleted frees it.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::OnRequest, this,  //
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(ServerLimits::kIoThreads),
        MHD_OPTION_CONNECTION_LIMIT, connections,  //
        MHD_OPTION_CONNECTION_TIMEOUT, timeout,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(ServerLimits::kConnectionMemory),
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnTarget, this,  //
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,  //
        MHD_OPTION_END);
    // The daemon did not take the socket, so it is closed here, and the pools are dropped so a
    // later start begins afresh.
    if (daemon_ == nullptr) {
      ::close(fd);
      workers_.reset();
      downloads_.reset();
      throw std::runtime_error("cannot start the web server on " +
                               ListenUrl(options_.listen, port_));
    }
    // Started only once the daemon is up, so stop's join always matches a running watch.
    watch_ = std::thread([this] { watch(); });
  }

  std::uint16_t port() const { return port_; }

  void stop() {
    // Concurrent stops take turns. After the first, daemon_ is null and later calls return at
    // once.
    std::lock_guard stopping(stopMutex_);
    if (daemon_ == nullptr) return;
    {
      // Set under jobsMutex_, which handOver also holds while it checks the flag. A job is
      // therefore either registered before the flag, and found below, or refused.
      std::lock_guard lock(jobsMutex_);
      stopping_ = true;
    }
    // Quiescing stops new connections and hands back the listening socket, which is closed here.
    const MHD_socket listener = MHD_quiesce_daemon(daemon_);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
    api_.stopWaiting();
    {
      // The flag is set under the lock the watch reads it under, and the watch is joined before
      // the hub stops, so no snapshot is published after.
      std::lock_guard lock(watchMutex_);
      watchStopped_ = true;
    }
    watchWake_.notify_all();
    if (watch_.joinable()) watch_.join();
    events_.stop();
    // Copied out so no job's lock is taken under jobsMutex_. handOver takes the two in the other
    // order, so taking them this way round here could deadlock.
    std::set<std::shared_ptr<Job>> jobs;
    {
      std::lock_guard lock(jobsMutex_);
      jobs = jobs_;
    }
    for (const auto& job : jobs) {
      std::lock_guard lock(job->mutex);
      if (!job->done) {
        job->abandoned = true;
        // A parked job is resumed so that carryOn answers 503. owed makes the wait below last
        // until OnCompleted reports that answer finished.
        if (job->suspended) {
          job->suspended = false;
          std::lock_guard answers(answersMutex_);
          ++answersOwed_;
          job->owed = true;
          MHD_resume_connection(job->connection);
        }
      }
      if (job->pipe) job->pipe->stop();
    }
    // The streams' last chunks and the refusals of held work are sent
    // within a grace; then every connection is closed.
    const auto until = std::chrono::steady_clock::now() + kStopGrace;
    events_.waitUntilClosed(kStopGrace);
    {
      std::unique_lock lock(answersMutex_);
      answersGiven_.wait_until(lock, until, [this] { return answersOwed_ == 0; });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    // Waiting jobs are dropped; a worker inside the handler is waited for.
    workers_->stop();
    downloads_->stop();
  }

 private:
  // Runs before anything else of the request. The target is copied, and the Request is owned
  // through the context until OnCompleted.
  static void* OnTarget(void*, const char* target, MHD_Connection*) {
    auto* request = new Request;
    request->target = target;
    return request;
  }

  // Tells a download's worker that its client is gone. For a request whose answer stop owed, it
  // counts that answer as given.
  static void OnCompleted(void* cls, MHD_Connection*, void** context,
                          MHD_RequestTerminationCode) {
    auto* request = static_cast<Request*>(*context);
    *context = nullptr;
    if (request == nullptr) return;
    if (request->job) {
      Job& job = *request->job;
      std::lock_guard lock(job.mutex);
      if (job.pipe) job.pipe->gone();
      if (job.owed) static_cast<Impl*>(cls)->answerGiven();
    }
    delete request;
  }

  void answerGiven() {
    {
      std::lock_guard lock(answersMutex_);
      --answersOwed_;
    }
    answersGiven_.notify_all();
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*,
                              const char* method, const char*, const char*,
                              size_t* uploadSize, void** context) {
    auto* request = static_cast<Request*>(*context);
    // Without the context made by OnTarget there is nothing to serve, and MHD_NO closes the
    // connection.
    if (request == nullptr) return MHD_NO;
    if (*uploadSize != 0) {
      // A body the answer (413) has already refused: dropped unread.
      *uploadSize = 0;
      return MHD_YES;
    }
    return static_cast<Impl*>(cls)->handle(connection, *request, method);
  }

  MHD_Result handle(MHD_Connection* connection, Request& request, std::string_view method) {
    // A request with a job comes back here only after it has been resumed.
    if (request.job) return carryOn(connection, request);
    const bool head = method == MHD_HTTP_METHOD_HEAD;
    if (!request.headSeen) {
      // A request refused on its head is answered at once, its body left
      // unread and its connection closed after the answer; any other is
      // answered once it is whole, so that its connection stays open.
      request.headSeen = true;
      if (method != MHD_HTTP_METHOD_GET && !head)
        return Respond(connection, {405, "application/json", ErrorJson("only GET and HEAD")},
                       true, "Allow", "GET, HEAD");
      const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                       MHD_HTTP_HEADER_CONTENT_LENGTH);
      // Any length other than the literal "0", or any Transfer-Encoding at all, counts as a body.
      if ((length != nullptr && std::string_view(length) != "0") ||
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                      MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr)
        return RespondError(connection, 413, "a request carries no body");
      if (request.target.size() > ServerLimits::kTargetLength)
        return RespondError(connection, 414, "the address is too long");
      // Returning MHD_YES without a response makes libmicrohttpd call again once the request is
      // whole.
      return MHD_YES;
    }
    // Checked on the whole request, so one arriving as stop begins is refused rather than handed
    // to a pool that is stopping.
    if (stopping_) return RespondError(connection, 503, "the server is stopping");

    const RequestTarget target = SplitRequestTarget(request.target);
    // An exact match on the path. A file in the table wins over an API name.
    for (const StaticFile& file : options_.files)
      if (file.path == target.path) return respondFile(connection, file);
    const std::string_view name = ApiName(target.path);
    if (name.empty()) return RespondError(connection, 404, "no such page");
    if (!options_.token.empty()) {
      const char* authorization = MHD_lookup_connection_value(
          connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
      if (!SameToken(BearerToken(authorization ? authorization : ""), options_.token))
        return Respond(connection, {401, "application/json", ErrorJson("a token is needed")},
                       true, "WWW-Authenticate", "Bearer");
    }
    Query query = ParseQuery(target.query);
    if (name == "events") return openEvents(connection, request, head);
    if (name == "records.csv" || name == "records.jsonl")
      return startDownload(connection, request, std::string(name), std::move(query), head);
    return startAnswer(connection, request, std::string(name), std::move(query));
  }

  MHD_Result respondFile(MHD_Connection* connection, const StaticFile& file) {
    // The bytes belong to options_, which lives as long as the daemon, so they are not copied.
    MHD_Response* response = MHD_create_response_from_buffer(
        file.bytes.size(), const_cast<char*>(file.bytes.data()), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", file.contentType.c_str());
    return Queue(connection, MHD_HTTP_OK, response, false);
  }

  // Hands `work` to `pool` for the request and suspends its connection;
  // 503 when the pool's queue is full.
  MHD_Result handOver(MHD_Connection* connection, Request& request, JobKind kind,
                      WorkerPool& pool, std::function<void(Job&)> work) {
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->connection = connection;
    // Held until the connection is suspended, so a quick worker's Finish waits here and then sees
    // suspended set. Without it the resume could come before the suspend.
    std::lock_guard lock(job->mutex);
    {
      std::lock_guard jobs(jobsMutex_);
      if (stopping_) return RespondError(connection, 503, "the server is stopping");
      jobs_.insert(job);
    }
    const bool taken = pool.offer([this, job, work = std::move(work)] {
      work(*job);
      // A job leaves jobs_ only after its work, so stop still finds jobs whose workers are
      // running.
      forget(job);
    });
    if (!taken) {
      // Never queued, so no worker will touch it. It is dropped from jobs_ and answered at once.
      forget(job);
      return RespondError(connection, 503, "the server is busy");
    }
    request.job = job;
    job->suspended = true;
    MHD_suspend_connection(connection);
    return MHD_YES;
  }

  // The worker's part is made: the connection goes on (unless the server
  // stopped and answered for it). False when nobody takes the answer.
  static bool Finish(Job& job) {
    std::lock_guard lock(job.mutex);
    job.done = true;
    // stop has already resumed this connection and answers it with 503.
    if (job.abandoned) return false;
    if (job.suspended) {
      job.suspended = false;
      MHD_resume_connection(job.connection);
    }
    return true;
  }

  void forget(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(jobsMutex_);
    jobs_.erase(job);
  }

  MHD_Result startAnswer(MHD_Connection* connection, Request& request, std::string name,
                         Query query) {
    return handOver(connection, request, JobKind::Answer, *workers_,
                    [this, name = std::move(name), query = std::move(query)](Job& job) {
                      Answer answer;
                      try {
                        answer = api_.get(name, query);
                      } catch (...) {
                        // Any exception becomes a 500, so the connection is resumed whatever the
                        // handler does.
                        answer = {500, "application/json", ErrorJson("the answer failed")};
                      }
                      {
                        std::lock_guard lock(job.mutex);
                        job.answer = std::move(answer);
                      }
                      Finish(job);
                    });
  }

  MHD_Result openEvents(MHD_Connection* connection, Request& request, bool head) {
    // A HEAD is answered on the I/O thread with headers only, using no stream slot and no worker.
    if (head) {
      MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      MHD_add_response_header(response, "Content-Type", "text/event-stream");
      return Queue(connection, MHD_HTTP_OK, response, true);
    }
    // Taken before the work is queued, so the cap counts streams still being prepared as well as
    // open ones.
    request.slot = streamSlots_.take();
    if (!request.slot) return RespondError(connection, 503, "too many event streams");
    // The first snapshot is made fresh by a worker, so that a client
    // connecting long after the last change sees the server's time of now.
    return handOver(connection, request, JobKind::Events, *workers_, [this](Job& job) {
      // Read before the snapshot is made. A change published meanwhile carries a higher number, so
      // the stream sends it too rather than skip it.
      const std::uint64_t sequence = events_.sequence();
      Answer answer;
      std::string first;
      try {
        first = EventText(api_.nowJson());
      } catch (...) {
        answer = {500, "application/json", ErrorJson("the answer failed")};
      }
      {
        std::lock_guard lock(job.mutex);
        job.answer = std::move(answer);
        job.firstEvent = std::move(first);
        job.sequence = sequence;
      }
      Finish(job);
    });
  }

  MHD_Result startDownload(MHD_Connection* connection, Request& request, std::string name,
                           Query query, bool head) {
    auto slot = downloadSlots_.take();
    if (!slot) return RespondError(connection, 503, "too many downloads at once");
    return handOver(
        connection, request, JobKind::Download, *downloads_,
        [this, name = std::move(name), query = std::move(query), head, slot](Job& job) mutable {
          StreamAnswer download;
          try {
            download = api_.download(name, query);
          } catch (...) {
            download = {{500, "application/json", ErrorJson("the download failed")}, nullptr, {}};
          }
          // Only a 200 with a body for a GET is streamed. HEAD, an error or a missing body ends
          // with the head.
          const bool body = download.head.status == 200 && download.body && !head;
          std::shared_ptr<DownloadPipe> pipe;
          if (body)
            pipe = std::make_shared<DownloadPipe>(job.connection, ServerLimits::kDownloadBuffer,
                                                  options_.limits.downloadStall);
          {
            std::lock_guard lock(job.mutex);
            job.answer = std::move(download.head);
            job.fileName = SafeFileName(download.fileName);
            job.pipe = pipe;
          }
          if (!Finish(job)) {
            // The server stopped meanwhile: nobody takes the body.
            if (pipe) pipe->end(false);
            return;
          }
          if (!body) return;
          bool whole = true;
          try {
            // whole stays false from the first failed put on, and the callback returns it so the
            // writer can stop.
            download.body->writeTo([&](std::string_view piece) {
              whole = whole && pipe->put(piece);
              return whole;
            });
          } catch (...) {
            whole = false;
          }
          // The place is free before the client hears the end.
          slot.reset();
          pipe->end(whole);
        });
  }

  // The request again, once its worker is done (or the server stops).
  MHD_Result carryOn(MHD_Connection* connection, Request& request) {
    Job& job = *request.job;
    std::unique_lock lock(job.mutex);
    // A resume from stop comes with abandoned set. Any other call before the work is done parks
    // the connection again under the job's lock.
    if (!job.done) {
      if (job.abandoned) return RespondError(connection, 503, "the server is stopping");
      job.suspended = true;
      MHD_suspend_connection(connection);
      return MHD_YES;
    }
    // Errors and plain answers are sent as a buffer; only a 200 for an event stream or a download
    // goes on below.
    if (job.answer.status != 200 || job.kind == JobKind::Answer)
      return Respond(connection, job.answer);
    if (job.kind == JobKind::Events) {
      // The stream takes its own copy of the slot and the request's copy is dropped, so the slot
      // lasts exactly as long as the stream.
      EventHub::Stream* stream =
          events_.open(connection, std::move(job.firstEvent), job.sequence, request.slot);
      request.slot.reset();
      if (stream == nullptr) return RespondError(connection, 503, "the server is stopping");
      MHD_Response* response = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, kStreamBlock, &EventHub::Read, stream, &EventHub::Close);
      if (response == nullptr) {
        // No response owns the stream, so Close takes it out of the hub and deletes it here.
        EventHub::Close(stream);
        return MHD_NO;
      }
      MHD_add_response_header(response, "Content-Type", "text/event-stream");
      // Proxies pass the events on at once rather than gather them.
      MHD_add_response_header(response, "X-Accel-Buffering", "no");
      return Queue(connection, MHD_HTTP_OK, response, true);
    }
    MHD_Response* response = nullptr;
    if (job.pipe) {
      response = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, kStreamBlock, &Impl::ReadDownload,
          new std::shared_ptr<DownloadPipe>(job.pipe), &Impl::CloseDownload);
    } else {
      // A 200 without a pipe (a HEAD or a body-less download) sends its headers with an empty
      // body.
      response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    }
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", job.answer.contentType.c_str());
    // The name was passed through SafeFileName when the job stored it.
    const std::string disposition = "attachment; filename=\"" + job.fileName + "\"";
    MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
    return Queue(connection, MHD_HTTP_OK, response, true);
  }

  static ssize_t ReadDownload(void* cls, std::uint64_t, char* into, std::size_t most) {
    return (*static_cast<std::shared_ptr<DownloadPipe>*>(cls))->read(into, most);
  }

  static void CloseDownload(void* cls) {
    auto* pipe = static_cast<std::shared_ptr<DownloadPipe>*>(cls);
    (*pipe)->gone();
    delete pipe;
  }

  // The watch: each change of the archive becomes a snapshot for the
  // streams; idle streams get their keep-alive.
  void watch() {
    using Clock = std::chrono::steady_clock;
    auto nextKeepAlive = Clock::now() + options_.limits.keepAlive;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextKeepAlive - Clock::now());
      // Example: 15000 ms until the keep-alive gives a wait of 1000 ms; a time already passed
      // gives a negative `left` and a wait of 1 ms.
      const auto most = std::clamp(left, std::chrono::milliseconds(1), kLongestWatch);
      bool changed = false;
      try {
        changed = api_.waitForChange(most);
      } catch (...) {
        // A failing wait is replaced by a pause of the same length that stop can cut short, so a
        // handler that keeps throwing does not spin.
        std::unique_lock lock(watchMutex_);
        watchWake_.wait_for(lock, most, [this] { return watchStopped_; });
      }
      {
        std::lock_guard lock(watchMutex_);
        // Checked after every wait, so stop's join waits at most about one wait.
        if (watchStopped_) return;
      }
      if (changed) {
        try {
          events_.publish(EventText(api_.nowJson()));
        } catch (...) {
          // The streams keep the snapshot before; the next change tries again.
        }
      }
      if (Clock::now() >= nextKeepAlive) {
        events_.keepAlive();
        // Timed from now rather than from the last due time, so a late tick does not bring a burst
        // of keep-alives.
        nextKeepAlive = Clock::now() + options_.limits.keepAlive;
      }
    }
  }

  const Options options_;
  ApiHandler& api_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> downloads_;
  Slots streamSlots_;
  Slots downloadSlots_;
  EventHub events_;

  std::mutex jobsMutex_;
  std::set<std::shared_ptr<Job>> jobs_;
  std::atomic<bool> stopping_ = false;

  std::mutex stopMutex_;
  std::mutex answersMutex_;
  std::condition_variable answersGiven_;
  int answersOwed_ = 0;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStopped_ = false;
  std::thread watch_;
};

HttpServer::HttpServer(Options options, ApiHandler& api)
    : impl_(std::make_unique<Impl>(std::move(options), api)) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() { impl_->start(); }

std::uint16_t HttpServer::port() const { return impl_->port(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace quorvex::serve
