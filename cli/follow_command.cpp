#include "cli/follow_command.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/live/live_archiver.h"
#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "base/posix_io.h"
#include "base/told_counts.h"
#include "cli/archive_command.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/number_option.h"
#include "cli/stop_signals.h"
#include "decoder/visible_text.h"
#include "live/kiss_stream_decoder.h"
#include "live/kiss_tcp_follower.h"
#include "live/tnc_session.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"

namespace quorvex::cli {
namespace {

using archive::LiveArchiveProblem;
using archive::LiveArchiver;
using archive::LiveArchiverSettings;
using archive::ShownArchiveName;

// Standard output, written through after every record. A reader that stops
// reading must not keep a stop request from ending the run: every write
// waits in poll() on standard output and the stop pipe together, and once a
// stop was asked for, standard output has a short while to take the rest.
class FlushedOutput : public ByteOutput {
 public:
  // flush() gave up on a stop request while standard output took nothing.
  static constexpr int kGaveUp = -1;
  static constexpr auto kGraceAfterStop = std::chrono::seconds(1);

  explicit FlushedOutput(int stopFd) : stopFd_(stopFd) {}
  void write(std::string_view bytes) override { pending_.append(bytes); }
  // 0 on success, kGaveUp, or the errno of the failed write. Whatever was
  // not written is dropped: a record goes out whole or is cut off at a stop.
  int flush() {
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    int result = 0;
    while (left > 0) {
      const int wait = waitMilliseconds();
      if (wait == 0) {
        result = kGaveUp;
        break;
      }
      pollfd entries[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      const int n = ::poll(entries, 2, wait);
      if (n < 0 && errno != EINTR) {
        result = errno;
        break;
      }
      if (n > 0 && entries[1].revents != 0) stopSeen();
      if (n <= 0 || entries[0].revents == 0) continue;
      // Once poll() finds room in a pipe, a write of up to PIPE_BUF bytes
      // finds room too, so it does not block.
      const ssize_t written = ::write(STDOUT_FILENO, p, std::min<std::size_t>(left, PIPE_BUF));
      if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (written <= 0) {
        result = written < 0 ? errno : EIO;
        break;
      }
      p += written;
      left -= static_cast<std::size_t>(written);
    }
    pending_.clear();
    return result;
  }

 private:
  void stopSeen() {
    if (!stopped_) giveUpAt_ = std::chrono::steady_clock::now() + kGraceAfterStop;
    stopped_ = true;
  }
  // How long the next poll() may wait: for ever before a stop request, the
  // rest of the grace after one, 0 when it is over.
  int waitMilliseconds() const {
    if (!stopped_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt_ -
                                                                   std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  }

  int stopFd_;
  std::string pending_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point giveUpAt_;
};

// Writes each record as it completes and stops the follower when standard
// output can no longer be written. Counts only the records written whole.
class FollowSink : public RecordSink {
 public:
  FollowSink(RecordWriter& writer, FlushedOutput& out, int stopFd, RecordWriter* pushWriter)
      : writer_(writer), out_(out), stopFd_(stopFd), pushWriter_(pushWriter) {}
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void recordComplete(const TelemetryRecord& record) override {
    if (outputError_ != 0) return;
    if (pushWriter_ != nullptr) pushWriter_->write(record);
    writer_.write(record);
    outputError_ = out_.flush();
    if (outputError_ == 0)
      ++records_;
    else
      [[maybe_unused]] ssize_t n = ::write(stopFd_, "s", 1);
  }
  std::uint64_t records() const { return records_; }
  int outputError() const { return outputError_; }

 private:
  RecordWriter& writer_;
  FlushedOutput& out_;
  int stopFd_;
  RecordWriter* pushWriter_;
  TelemetryRecord scratch_;
  std::uint64_t records_ = 0;
  int outputError_ = 0;
};

// Seconds a stopped follower waits for the endpoint to take what it holds.
constexpr double kPushGraceSeconds = 2;
// How long a stopped follower waits for the archive to commit what it holds.
constexpr auto kArchiveGrace = std::chrono::seconds(5);

}  // namespace

FollowCommand::FollowCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "follow",
      "Decode a TNC's KISS TCP stream as it arrives and write each record at once;\n"
      "reconnects after a drop, ends on Ctrl-C (SIGINT), SIGTERM or SIGHUP");
  command_->add_option("--format", format_, "json: JSON Lines (default); csv: rows of csv --with-time")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"json", "csv"}));
  command_->add_option("--record", recordPath_,
                       "Append every frame received to the log FILE, each behind a timestamp "
                       "frame; FILE is created where missing and must be a regular file")
      ->type_name("FILE");
  CLI::Option* push = command_->add_option(
      "--push", push_.url,
      "Also send every record to the write endpoint URL of a time-series database, as push "
      "does (see " QUORVEX_DOC_INSTALL_DIR "/dashboards.md.gz)")->type_name("URL");
  AddPushTargetOptions(command_, push_, push);
  // --station names the station of the archive's receptions as well.
  CLI::Option* station = command_->get_option("--station");
  station->remove_needs(push);
  station->description(
      "The station's name: the station tag of every line pushed (default: this computer's host "
      "name) and the station of every reception archived");
  CLI::Option* archive = command_->add_option(
      "--archive", archive_,
      "Also store every frame in the mission ARCHIVE (an SQLite file, created when missing, or a "
      "postgresql:// URI) as a reception of --station; needs --record, from which frames "
      "missed while the archive cannot be reached are caught up")
      ->type_name("ARCHIVE")
      ->check(ArchiveNameCheck());
  archive->needs(command_->get_option("--record"));
  archive->needs(station);
  command_->add_option("--window", windowSeconds_,
                       "With --archive: receptions of the same bytes this many seconds apart or "
                       "closer are one frame (default 30)")
      ->type_name("SECONDS")
      ->check(FiniteNumber(0, archive::kLongestWindowSeconds, "SECONDS"))
      ->needs(archive);
  command_->add_option("--retry", retrySeconds_,
                       "Seconds between connection attempts (default " +
                           SecondsNumber(TncSession::kDefaultRetryInterval) + ")")
      ->type_name("SECONDS")
      ->check(FiniteNumber(0.1, 3600, "SECONDS"));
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
  const std::string recordName = VisibleText(recordPath_);

  if (!push_.station.empty() && push_.url.empty() && archive_.empty()) {
    Complain("--station names the station of --push or --archive; neither was given");
    return kExitUsage;
  }
  // As archive import takes a station's name.
  if (!archive_.empty() && !archive::StationNameProblem(push_.station).empty()) {
    Complain(archive::StationNameProblem(push_.station));
    return kExitUsage;
  }
  // The recording is opened before anything connects: a path that cannot
  // take it ends the run at once.
  LiveRecording recording;
  if (!recordPath_.empty() && !recording.open(recordPath_)) {
    Complain("cannot write " + recordName + ": " + recording.error());
    return kExitFailure;
  }
  // The archive opens before anything connects too; the recording it
  // catches up from is never the archive itself.
  LiveArchiver archive;
  if (!archive_.empty()) {
    if (const std::string problem = LiveArchiveProblem(archive_, recordPath_); !problem.empty()) {
      Complain(problem);
      return kExitFailure;
    }
    LiveArchiverSettings settings;
    settings.archive = archive_;
    settings.station = push_.station;
    settings.windowMs = std::llround(windowSeconds_ * 1000);
    settings.recording = recordPath_;
    settings.news = [](const std::string& line) { Complain(line); };
    std::string error;
    if (!archive.start(std::move(settings), error)) {
      Complain(LiveArchiver::CannotOpenText(ShownArchiveName(archive_), error));
      return kExitFailure;
    }
  }
  // The push opens its queue before anything connects, as the recording does.
  // What it holds at a stop gets a short while to go out (below), so the
  // sender does not watch the stop itself.
  PushSession push;
  if (!push_.url.empty())
    if (const int status = push.open(push_, PushSession::Use::Live); status != kExitOk)
      return status;

  // SIGINT, SIGTERM and SIGHUP stop the follower; SIGPIPE is ignored.
  const StopSignals signals;
  if (!signals.valid()) {
    Complain(std::strerror(errno));
    return kExitFailure;
  }
  const int stopRead = signals.readFd();
  const int stopWrite = signals.writeFd();

  FlushedOutput out(stopRead);
  std::unique_ptr<RecordWriter> writer;
  if (format_ == "csv") {
    CsvOptions options;
    options.withTime = true;
    writer = std::make_unique<CsvWriter>(out, options);
  } else {
    writer = std::make_unique<JsonLinesWriter>(out);
  }
  FollowSink sink(*writer, out, stopWrite, push_.url.empty() ? nullptr : &push.writer());
  writer->start();
  int outputError = out.flush();

  KissStreamDecoder decoder(sink);
  if (recording.isOpen()) decoder.setRecording(&recording);
  if (!archive_.empty())
    decoder.setFrameObserver(
        [&archive](const KissStreamDecoder::ReceivedFrame& frame) { archive.frame(frame); });
  TncSession session(address, decoder, TncSession::Seconds(retrySeconds_));
  session.setNews([](const std::string& line) { Complain(line); });
  std::uint64_t notRecordedReported = 0;
  const auto reportRecording = [&] {
    // A recording that fails is reported once per run of failures.
    if (decoder.framesNotRecorded() > notRecordedReported) {
      if (notRecordedReported == 0)
        Complain("cannot write " + recordName + ": " + recording.error());
      notRecordedReported = decoder.framesNotRecorded();
    }
  };
  if (outputError == 0) {
    KissTcpFollower(session, reportRecording).run(stopRead);
    outputError = sink.outputError();
  }
  recording.close();
  int archiveStatus = kExitOk;
  if (!archive_.empty()) {
    const LiveArchiver::Report report =
        LiveArchiver::Reported(archive.finish(kArchiveGrace), archive_, recordPath_, kArchiveGrace);
    for (const std::string& line : report.lines) Complain(line);
    if (report.failed) archiveStatus = kExitFailure;
  }
  // What the push holds gets a short while to go out; the rest waits in
  // its queue for the next run.
  const int pushStatus = push_.url.empty() ? kExitOk : push.finish(kPushGraceSeconds, -1);

  // The summary names the recording only for what it holds.
  std::string summary = "stopped after " + Count(sink.records(), "record", "records") + " from " +
                        session.shownAddress();
  const std::uint64_t notRecorded = decoder.framesNotRecorded();
  const std::uint64_t recorded = decoder.framesRecorded();
  if (!recordPath_.empty() && notRecorded == 0)
    summary += "; frames recorded in " + recordName;
  else if (!recordPath_.empty())
    summary += "; " + std::to_string(recorded) + " of " +
               Count(recorded + notRecorded, "frame", "frames") + " recorded in " + recordName;
  Complain(summary);

  int status = kExitOk;
  // A reader that went away (a closed pipe) ends the run as Ctrl-C does, and
  // so does a stop while nobody read standard output.
  if (outputError != 0 && outputError != EPIPE && outputError != FlushedOutput::kGaveUp) {
    Complain(std::string("cannot write standard output: ") + std::strerror(outputError));
    status = kExitFailure;
  }
  if (notRecorded > 0) {
    Complain(Count(notRecorded, "frame", "frames") + " could not be recorded");
    status = kExitFailure;
  }
  if (status == kExitOk) status = archiveStatus;
  return status != kExitOk ? status : pushStatus;
}

}  // namespace quorvex::cli
