#include "cli/push_command.h"

#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/told_counts.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/number_option.h"
#include "cli/stop_signals.h"
#include "cli/token_file.h"
#include "decoder/log_set.h"
#include "outputs/record_writer.h"
#include "outputs/export_sink.h"
#include "push/curl_module.h"
#include "push/disk_queue.h"
#include "push/endpoint.h"
#include "push/line_protocol_writer.h"
#include "push/pusher.h"

namespace quorvex::cli {
namespace {

// The computer's host name, the station's name unless one is given.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

// Hands what it is given to the push's writer, for the archive's export
// routine, which owns the writer it writes through.
class ForwardingWriter : public RecordWriter {
 public:
  explicit ForwardingWriter(RecordWriter& to) : to_(to) {}
  void write(const TelemetryRecord& record) override { to_.write(record); }
  bool writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) override {
    return to_.writeFrame(frame, rxTime);
  }

 private:
  RecordWriter& to_;
};

// The environment variable that holds an InfluxDB 2 token where no
// --token-file is given.
constexpr char kTokenVariable[] = "QUORVEX_PUSH_TOKEN";

}  // namespace

void AddPushTargetOptions(CLI::App* command, PushTarget& target, CLI::Option* needed) {
  const auto needs = [needed](CLI::Option* option) {
    return needed != nullptr ? option->needs(needed) : option;
  };
  needs(command->add_option("--station", target.station,
                      "The station tag of every line (default: this computer's host name)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return text.empty() ? std::string("a station has a name") : std::string();
          },
          "")));
  needs(command->add_option("--queue", target.queue,
                      "Folder where batches wait while the endpoint cannot take them (default: "
                      "$XDG_STATE_HOME/quorvex/push-queue or ~/.local/state/quorvex/push-queue)")
      ->type_name("DIR"));
  needs(command->add_option("--queue-limit", target.queueMiB,
                      "Most the queue may hold, in MiB, from 16 (room for the largest batch); "
                      "when full, the oldest batches are dropped (default 512)")
      ->type_name("MIB")
      ->check(FiniteNumber(16, 1048576, "MIB")));
  needs(command->add_option("--token-file", target.tokenFile,
                      "Send the token in the first line of FILE as \"Authorization: Token …\" "
                      "(InfluxDB 2); without it, the token of the environment variable "
                      "QUORVEX_PUSH_TOKEN, if set")
      ->type_name("FILE"));
}

struct PushSession::Parts {
  std::string station;  // the session's own station tag
  std::string shownUrl;
  std::string shownQueue;
  std::unique_ptr<push::Endpoint> endpoint;
  push::DiskQueue queue;
  std::unique_ptr<push::Pusher> pusher;
  std::unique_ptr<push::LineProtocolWriter> writer;
};

PushSession::PushSession() : parts_(new Parts) {}
PushSession::~PushSession() {
  if (parts_->pusher) parts_->pusher->finish(std::chrono::steady_clock::now());
}

int PushSession::open(const PushTarget& target, Use use, int stopFd) {
  Parts& parts = *parts_;
  parts.shownUrl = Shown(push::MaskedUrl(target.url));
  std::string url, error;
  if (!push::WriteUrl(target.url, url, error)) {
    Complain("cannot push to " + parts.shownUrl + ": " + error);
    return kExitFailure;
  }
  std::string token;
  if (!ReadToken(target.tokenFile, kTokenVariable, token)) return kExitFailure;
  // The HTTP client is loaded before the queue is touched, so that a
  // program without it changes nothing.
  parts.endpoint = push::NewCurlEndpoint(url, token, error);
  if (!parts.endpoint) {
    Complain("cannot push to " + parts.shownUrl + ": " + error);
    return kExitFailure;
  }
  const std::string folder = target.queue.empty() ? push::DefaultQueueFolder() : target.queue;
  if (folder.empty()) {
    Complain("no folder for the push queue: give --queue DIR, or set XDG_STATE_HOME or HOME to "
             "an absolute path");
    return kExitFailure;
  }
  parts.shownQueue = Shown(folder);
  const auto limit = static_cast<std::uint64_t>(target.queueMiB * 1048576.0);
  const std::string destination = push::QueueDestination(url, token);
  if (!parts.queue.open(folder, limit, destination)) {
    if (!parts.queue.heldForAnother()) {
      Complain("cannot use the queue " + parts.shownQueue + ": " + parts.queue.error());
      return kExitFailure;
    }
    // Lines never go to another destination than the one they were queued for.
    const std::string held = parts.queue.heldFor().empty()
                                 ? std::string("a destination it cannot name")
                                 : Shown(push::ShownDestination(parts.queue.heldFor()));
    std::string here = Shown(push::ShownDestination(destination));
    if (here == held) here += " with other credentials";
    Complain("the queue " + parts.shownQueue + " holds " +
             Count(parts.queue.lines(), "line", "lines") + " for " + held + ", not for " + here +
             ": give this run a --queue of its own, or send those lines first by a push to " +
             "their endpoint");
    return kExitUsage;
  }
  if (parts.queue.tookUnrecorded())
    Complain("the queue " + parts.shownQueue +
             " does not say where its lines go (an earlier version left them); they are taken "
             "as lines for " + Shown(push::ShownDestination(destination)));
  if (!parts.queue.empty())
    Complain(Count(parts.queue.lines(), "line", "lines") + " waiting in " + parts.shownQueue +
             " go first");
  parts.pusher = std::make_unique<push::Pusher>(
      *parts.endpoint, parts.queue, parts.shownUrl, parts.shownQueue, push::PushSettings{},
      [](const std::string& news) { Complain(news); }, stopFd);
  parts.station = target.station.empty() ? HostName() : target.station;
  parts.writer = std::make_unique<push::LineProtocolWriter>(
      *parts.pusher, parts.station,
      use == Use::History ? push::UntimedRecords::Skip : push::UntimedRecords::ReceiptTime);
  return kExitOk;
}

RecordWriter& PushSession::writer() {
  return *parts_->writer;
}

void PushSession::setStation(std::string_view station) {
  parts_->writer->setStation(station.empty() ? std::string_view(parts_->station) : station);
}

int PushSession::finish(double waitSeconds, int stopFd) {
  Parts& parts = *parts_;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  const push::PushCounts counts = parts.pusher->finish(deadline, stopFd);
  parts.pusher.reset();
  int status = kExitOk;
  if (counts.brokenOff) {
    pollfd stop{stopFd, POLLIN, 0};
    const bool stopped = stopFd >= 0 && ::poll(&stop, 1, 0) > 0;
    Complain("the post under way to " + parts.shownUrl + " was broken off " +
             (stopped ? std::string("on the stop request")
                      : "at the end of the wait of " +
                            WaitText(std::chrono::duration<double>(waitSeconds))));
  }
  std::string summary = Count(counts.linesSent, "line", "lines") + " sent to " + parts.shownUrl;
  if (parts.writer->recordsSkipped() > 0)
    summary += "; " + Count(parts.writer->recordsSkipped(), "record", "records") +
               " without a reception time skipped";
  Complain(summary);
  if (counts.linesQueued > 0) {
    Complain(Count(counts.linesQueued, "line waits", "lines wait") + " in " + parts.shownQueue +
             " and will be sent first next time");
    status = kExitFailure;
  }
  if (counts.linesRejected + counts.linesDropped > 0) {
    Complain(Count(counts.linesRejected + counts.linesDropped, "line was", "lines were") +
             " lost (refused by the endpoint or dropped from a full queue)");
    status = kExitFailure;
  }
  return status;
}

PushCommand::PushCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "push",
      "Send every record of the logs to a time-series database as InfluxDB line protocol\n"
      "(an HTTP write URL of InfluxDB, VictoriaMetrics or QuestDB); see " QUORVEX_DOC_INSTALL_DIR
      "/dashboards.md.gz");
  command_->add_option("URL", target_.url,
                       "The write endpoint, e.g. http://localhost:8428/write or "
                       "https://USER:PASSWORD@host:8086/api/v2/write?org=O&bucket=B")
      ->required();
  AddPushTargetOptions(command_, target_);
  command_->add_option("--wait", target_.waitSeconds,
                       "Seconds to keep trying an endpoint that cannot be reached before "
                       "leaving the rest in the queue (default 60)")
      ->type_name("SECONDS")
      ->check(FiniteNumber(0, 86400, "SECONDS"));
  AddArchiveOptions(command_, archive_);
  // An archive's record is tagged with the station that heard it first.
  command_->get_option("--station")->excludes(command_->get_option("--archive"));
  command_->add_option("LOG", logs_, "Log files (.kss), decoded in path order");
}

bool PushCommand::parsed() const {
  return command_->parsed();
}

int PushCommand::run() {
  if (logs_.empty() == archive_.archive.empty()) {
    std::cerr << "quorvex-cli: give either logs or --archive\n\n" << CommandHelp(*command_);
    return kExitUsage;
  }
  const StopSignals signals;
  if (!signals.valid()) {
    Complain(std::strerror(errno));
    return kExitFailure;
  }
  PushSession session;
  if (const int status = session.open(target_, PushSession::Use::History, signals.readFd());
      status != kExitOk)
    return status;

  if (!archive_.archive.empty()) {
    // The archive's frames in time order, through the same writer; nothing
    // is written to standard output.
    // Each record carries the station that heard it first as its station
    // tag: one line a record, as a dashboard counts receptions of the
    // satellite, not of the stations.
    const int read = ExportArchive(
        archive_, "-",
        [&session](ByteOutput&) { return std::make_unique<ForwardingWriter>(session.writer()); },
        false,
        [&session](const std::vector<std::string_view>& stations) {
          session.setStation(stations.empty() ? std::string_view() : stations.front());
        },
        [&signals] { return signals.requested(); });
    const bool stopped = signals.requested();
    const int status = session.finish(stopped ? 0 : target_.waitSeconds, signals.readFd());
    return read == kExitOk && !stopped ? status : kExitFailure;
  }

  ReaderState state;
  LogSetCallbacks callbacks;
  callbacks.afterLog = [](const std::string& path, const LogReadResult& result) {
    if (!result.opened || !result.error.empty())
      Complain(std::string(result.opened ? "error reading " : "cannot open ") + Shown(path) +
               ": " + result.error);
    return true;
  };
  callbacks.stopRequested = [&signals] { return signals.requested(); };
  ExportSink sink(session.writer(), 1);
  const LogSetResult set = DecodeLogSet(logs_, state, sink, callbacks);
  sink.finish();
  const bool stopped = signals.requested();
  const int status = session.finish(stopped ? 0 : target_.waitSeconds, signals.readFd());
  if (stopped) Complain("stopped; what was decoded is sent or queued");
  return set.logsFailed == 0 && !stopped ? status : kExitFailure;
}

}  // namespace quorvex::cli
