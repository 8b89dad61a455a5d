#include "cli/follow_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/cli_app.h"
#include "live/kiss_stream_decoder.h"
#include "live/kiss_tcp_follower.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"

namespace quorvex::cli {
namespace {

// The write end of the pipe that tells the follower to stop; the signal
// handler may only write to it.
volatile sig_atomic_t gStopFd = -1;

extern "C" void RequestStop(int) {
  const int saved = errno;
  if (gStopFd >= 0) [[maybe_unused]] ssize_t n = ::write(gStopFd, "s", 1);
  errno = saved;
}

// SIGINT and SIGTERM stop the follower for as long as the object lives;
// SIGPIPE is ignored, so that a closed standard output is reported instead.
class StopSignals {
 public:
  explicit StopSignals(int stopWriteFd) {
    gStopFd = stopWriteFd;
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    gStopFd = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {}, oldTerm_ {}, oldPipe_ {};
};

// Standard output, written through after every record.
class FlushedOutput : public ByteOutput {
 public:
  void write(std::string_view bytes) override { pending_.append(bytes); }
  // 0 on success, else the errno of the failed write.
  int flush() {
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
    return 0;
  }

 private:
  std::string pending_;
};

// Writes each record as it completes and stops the follower when standard
// output can no longer be written.
class FollowSink : public RecordSink {
 public:
  FollowSink(RecordWriter& writer, FlushedOutput& out, int stopFd)
      : writer_(writer), out_(out), stopFd_(stopFd) {}
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override {
    if (outputError_ != 0) return;
    writer_.write(record);
    ++records_;
    outputError_ = out_.flush();
    if (outputError_ != 0) [[maybe_unused]] ssize_t n = ::write(stopFd_, "s", 1);
  }
  std::uint64_t records() const { return records_; }
  int outputError() const { return outputError_; }

 private:
  RecordWriter& writer_;
  FlushedOutput& out_;
  int stopFd_;
  TelemetryRecord scratch_;
  std::uint64_t records_ = 0;
  int outputError_ = 0;
};

}  // namespace

FollowCommand::FollowCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "follow",
      "Decode a TNC's KISS TCP stream as it arrives and write each record at once;\n"
      "reconnects after a drop, ends on Ctrl-C (SIGINT) or SIGTERM");
  command_->add_option("--format", format_, "json: JSON Lines (default); csv: rows of csv --with-time")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"json", "csv"}));
  command_->add_option("--record", recordPath_,
                       "Append every frame received to the log FILE, each behind a timestamp "
                       "frame; FILE is created where missing")
      ->type_name("FILE");
  command_->add_option("--retry", retrySeconds_, "Seconds between connection attempts (default 3)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0));
  command_->add_option("ADDRESS", address_, "The TNC's KISS TCP port, HOST:PORT (e.g. localhost:8001)")
      ->required()
      ->type_name("HOST:PORT")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return ParseTncAddress(text) ? "" : "an address reads HOST:PORT, port 1 to 65535";
          },
          ""));
}

bool FollowCommand::parsed() const {
  return command_->parsed();
}

int FollowCommand::run() {
  const TncAddress address = *ParseTncAddress(address_);
  const std::string where = address.text();

  LiveRecording recording;
  if (!recordPath_.empty() && !recording.open(recordPath_)) {
    std::fprintf(stderr, "quorvex-cli: cannot write %s: %s\n", recordPath_.c_str(),
                 recording.error().c_str());
    return kExitFailure;
  }
  int stopPipe[2];
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "quorvex-cli: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  StopSignals signals(stopPipe[1]);

  FlushedOutput out;
  std::unique_ptr<RecordWriter> writer;
  if (format_ == "csv") {
    CsvOptions options;
    options.withTime = true;
    writer = std::make_unique<CsvWriter>(out, options);
  } else {
    writer = std::make_unique<JsonLinesWriter>(out);
  }
  FollowSink sink(*writer, out, stopPipe[1]);
  writer->start();
  int outputError = out.flush();

  KissStreamDecoder decoder(sink);
  if (recording.isOpen()) decoder.setRecording(&recording);
  std::uint64_t notRecordedReported = 0;
  KissTcpFollower::Events events;
  events.connected = [&] { std::fprintf(stderr, "quorvex-cli: receiving from %s\n", where.c_str()); };
  events.disconnected = [&](bool wasConnected, const std::string& why) {
    std::fprintf(stderr, "quorvex-cli: %s %s: %s; retrying in %g s\n",
                 wasConnected ? "lost the connection to" : "cannot connect to", where.c_str(),
                 why.c_str(), retrySeconds_);
  };
  events.received = [&] {
    // A recording that fails is reported once per run of failures.
    if (decoder.framesNotRecorded() > notRecordedReported) {
      if (notRecordedReported == 0)
        std::fprintf(stderr, "quorvex-cli: cannot write %s: %s\n", recording.path().c_str(),
                     recording.error().c_str());
      notRecordedReported = decoder.framesNotRecorded();
    }
  };
  if (outputError == 0) {
    KissTcpFollower follower(address, decoder, events, static_cast<int>(retrySeconds_ * 1000));
    follower.run(stopPipe[0]);
    outputError = sink.outputError();
  }
  ::close(stopPipe[0]);
  ::close(stopPipe[1]);
  recording.close();

  std::fprintf(stderr, "quorvex-cli: stopped after %llu records from %s%s%s\n",
               static_cast<unsigned long long>(sink.records()), where.c_str(),
               recordPath_.empty() ? "" : "; frames recorded in ", recordPath_.c_str());

  int status = kExitOk;
  // A reader that went away (a closed pipe) ends the run as Ctrl-C does.
  if (outputError != 0 && outputError != EPIPE) {
    std::fprintf(stderr, "quorvex-cli: cannot write standard output: %s\n",
                 std::strerror(outputError));
    status = kExitFailure;
  }
  if (decoder.framesNotRecorded() > 0) {
    std::fprintf(stderr, "quorvex-cli: %llu frames could not be recorded\n",
                 static_cast<unsigned long long>(decoder.framesNotRecorded()));
    status = kExitFailure;
  }
  return status;
}

}  // namespace quorvex::cli
