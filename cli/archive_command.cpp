/*
 * Wires the `archive` command and its `import`, `info` and `sync` subcommands into a CLI11 parser.
 * The options are bound to ArchiveCommand's fields, so `run` must come after parsing; it calls the
 * method of whichever subcommand was parsed. Each method opens the archive through OpenArchive and
 * reports problems with Complain. It then writes a plain or JSON report to standard output through
 * WriteOut, and a failed write turns the exit status into failure. ArchiveNameCheck,
 * AddArchiveOptions and ExportArchive are helpers for other commands that read an archive instead
 * of logs and write its records to an output file.
 */
#include "cli/archive_command.h"

#include <poll.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

#include "archive/readers/archive_import.h"
#include "archive/readers/time_text.h"
#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "archive/sync/api_urls.h"
#include "archive/sync/satnogs_sync.h"
#include "archive_exports/archive_exports.h"
#include "archive_records/archive_records.h"
#include "base/utc_time_text.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/number_option.h"
#include "cli/stop_signals.h"
#include "cli/time_option.h"
#include "cli/token_file.h"
#include "decoder/frame_interpreter.h"
#include "decoder/reception_time.h"
#include "decoder/visible_text.h"
#include "outputs/json_lines_writer.h"
#include "outputs/output_file.h"
#include "outputs/record_writer.h"
#include "outputs/same_file.h"
#include "push/curl_module.h"

namespace quorvex::cli {
namespace {

using archive::ArchiveError;
using archive::ArchiveStore;

// The archive's name as messages show it: a URI without its password.
std::string ShownArchive(const std::string& name) { return archive::ShownArchiveName(name); }

// Opens the archive (an SQLite file or a PostgreSQL URI) for a command, or
// says why it cannot.
std::unique_ptr<ArchiveStore> OpenArchive(const std::string& path, archive::OpenMode mode) {
  // OpenArchiveByName reports failure by throwing ArchiveError. The error is turned into a message
  // and a null pointer, so each caller only checks for null and returns kExitFailure.
  try {
    return archive::OpenArchiveByName(path, mode);
  } catch (const ArchiveError& error) {
    Complain("cannot open the archive " + ShownArchive(path) + ": " + error.message);
    return nullptr;
  }
}

// The text counts as written only if fwrite took every byte and fflush succeeded. A full disk or
// closed pipe is then seen here and gives a failure status, instead of going unnoticed at exit.
bool WriteOut(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  Complain("cannot write standard output");
  return false;
}

// `any` is false when the archive holds no frames; its first and last times are then shown as "-".
std::string TimeOrNone(std::int64_t ms, bool any) { return any ? FormatReceptionTime(ms) : "-"; }

// The environment variable that holds the SatNOGS DB token where no
// --token-file is given.
constexpr char kSatnogsTokenVariable[] = "QUORVEX_SATNOGS_TOKEN";

}  // namespace

// CLI11 writes the parsed values straight into the fields passed here, so they keep their defaults
// (a 30-second window, format "auto") when an option is not given.
ArchiveCommand::ArchiveCommand(CLI::App& app) {
  command_ =
      app.add_subcommand("archive",
                         "The mission archive: every station's frames once, with every reception\n"
                         "(see " QUORVEX_DOC_INSTALL_DIR "/archive.md.gz)");
  // Exactly one of import, info or sync must follow, which lets `run` treat anything that is
  // neither sync nor import as info.
  command_->require_subcommand(1);

  import_ = command_->add_subcommand(
      "import",
      "Add the frames of KISS logs, SatNOGS DB exports, SatNOGS observation files and hex "
      "text to ARCHIVE (created when missing)");
  import_->add_option("--station", station_,
                      "Station of the receptions where the file names none (default: the "
                      "observer, else \"SatNOGS\", \"SatNOGS observation OBSID\" or \"Own "
                      "station\")")
      ->check(CLI::Validator(
          [](const std::string& name) -> std::string {
            return archive::StationNameProblem(name);
          },
          "NAME"));
  // runImport turns this into whole milliseconds, so only finite values from 0 to
  // kLongestWindowSeconds reach it.
  import_->add_option("--window", windowSeconds_,
                      "Receptions of the same bytes this many seconds apart or closer are one "
                      "frame")
      ->check(FiniteNumber(0, archive::kLongestWindowSeconds, "SECONDS"))
      ->capture_default_str();
  // runImport dereferences ParseInputFormat's result without a check and relies on this list to
  // keep other names out.
  import_->add_option("--format", format_, "The files' format; auto tells it by their content")
      ->check(CLI::IsMember({"auto", "kiss", "satnogs-csv", "satnogs-data", "hex"}))
      ->capture_default_str();
  import_->add_option("ARCHIVE", archive_, "The archive: an SQLite file, or a postgresql:// URI")
      ->required()
      ->check(ArchiveNameCheck());
  import_->add_option("FILE", files_, "Files to import")->required();

  info_ = command_->add_subcommand(
      "info", "Frames, receptions, stations with their receptions, first and last time");
  info_->add_flag("--json", json_,
                  "One JSON object: frames, receptions, stations [{name, receptions}], first, "
                  "last");
  info_->add_option("ARCHIVE", archive_, "The archive")->required()->check(ArchiveNameCheck());

  sync_ = command_->add_subcommand(
      "sync",
      "Add a satellite's frames from the SatNOGS DB's telemetry API to ARCHIVE (created when "
      "missing), from where its last sync of the satellite reached up to now");
  sync_->add_option("--satnogs", norad_, "The satellite's NORAD catalogue number")
      ->required()
      ->check(WholeNumber(1, 999'999'999, "NORAD"));
  // This is set before the option is added, so the help shows the SatNOGS DB address as the
  // default, and it stays in effect when --url is absent.
  url_ = archive::kSatnogsDbUrl;
  sync_->add_option("--url", url_, "The SatNOGS DB's address")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& url) -> std::string { return archive::BaseUrlProblem(url); },
          "URL"));
  sync_->add_option("--token-file", tokenFile_,
                    "Send the token in the first line of FILE as \"Authorization: Token …\"; "
                    "without it, the token of the environment variable " +
                        std::string(kSatnogsTokenVariable) + ", if any")
      ->type_name("FILE");
  AddTimeOption(sync_, "--since", since_,
                "Ask from this time on instead of from where the last sync reached");
  AddTimeOption(sync_, "--until", until_, "Ask up to this time instead of up to now");
  sync_->add_flag("--json", json_,
                  "One JSON object: pages, newFrames, newReceptions, duplicates, bad, reached");
  sync_->add_option("ARCHIVE", archive_, "The archive: an SQLite file, or a postgresql:// URI")
      ->required()
      ->check(ArchiveNameCheck());
}

bool ArchiveCommand::parsed() const { return command_->parsed(); }

int ArchiveCommand::run() {
  // Sync is tested first; when neither sync nor import was parsed, the required subcommand can
  // only be info.
  if (sync_->parsed()) return runSync();
  return import_->parsed() ? runImport() : runInfo();
}

int ArchiveCommand::runImport() {
  // The archive is written: never one of the files read.
  if (const std::string* input = FindInputAmong(archive_, files_)) {
    Complain("the archive " + ShownArchive(archive_) + " is the input " + Shown(*input) +
             "; it was not written");
    return kExitFailure;
  }
  std::unique_ptr<ArchiveStore> store = OpenArchive(archive_, archive::OpenMode::ReadWriteCreate);
  if (!store) return kExitFailure;
  archive::ImportOptions options;
  options.station = station_;
  // Rounds to the nearest millisecond: a window of 2.5 s becomes 2500 ms.
  options.windowMs = std::llround(windowSeconds_ * 1000);
  options.format = *archive::ParseInputFormat(format_);

  archive::AddCounts total;
  std::uint64_t bad = 0;
  int status = kExitOk;
  // Files are imported in order and their counts are summed. A file's own error marks the run as
  // failed but goes on to the next file; an archive failure ends the loop.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& file = files_[i];
    const archive::FileImport result = archive::ImportFile(*store, file, options);
    total.add(result.counts);
    bad += result.badCount;
    if (result.badCount != 0) Complain(Shown(file) + ": " + result.badText());
    if (result.archiveFailed) {
      // A full disk or a lost server fails every file after it too: the
      // import ends, and the counts are those of the batches stored.
      const std::size_t left = files_.size() - i - 1;
      Complain("cannot import " + Shown(file) + " into the archive " + ShownArchive(archive_) +
               ": " + result.error +
               (result.archiveGone ? "" : "; the archive holds the batches committed before") +
               (left == 0 ? std::string()
                          : "; " + std::to_string(left) +
                                (left == 1 ? " file after it was" : " files after it were") +
                                " not imported"));
      status = kExitFailure;
      break;
    }
    if (!result.error.empty()) {
      Complain("cannot import " + Shown(file) + ": " + result.error);
      status = kExitFailure;
    }
  }
  const std::string report = "new frames: " + std::to_string(total.newFrames) +
                             "\nnew receptions: " + std::to_string(total.newReceptions) +
                             "\nduplicates: " + std::to_string(total.duplicates) +
                             "\nbad lines: " + std::to_string(bad) + "\n";
  // The counts are printed even after a failure, so they show what was stored; a failed write
  // overrides the status.
  return WriteOut(report) ? status : kExitFailure;
}

int ArchiveCommand::runInfo() {
  std::unique_ptr<ArchiveStore> store = OpenArchive(archive_, archive::OpenMode::ReadOnly);
  if (!store) return kExitFailure;
  archive::ArchiveSummary summary;
  // summary() can throw ArchiveError as opening can, for example on a lost server, so the read
  // gets its own message.
  try {
    summary = store->summary();
  } catch (const ArchiveError& error) {
    Complain("cannot read the archive " + ShownArchive(archive_) + ": " + error.message);
    return kExitFailure;
  }
  const bool any = summary.frames != 0;
  std::string text;
  if (json_) {
    text = "{\"frames\":" + std::to_string(summary.frames) +
           ",\"receptions\":" + std::to_string(summary.receptions) + ",\"stations\":[";
    for (std::size_t i = 0; i < summary.stations.size(); ++i) {
      // The first station opens without a comma and every later one with it, e.g.
      // [{"name":"A",…},{"name":"B",…}].
      text += i == 0 ? "{\"name\":" : ",{\"name\":";
      // JSON gets the station name as a UTF-8 string, while the plain report below passes it
      // through VisibleText.
      AppendJsonString(text, summary.stations[i].name, TextEncoding::Utf8);
      text += ",\"receptions\":" + std::to_string(summary.stations[i].receptions) + "}";
    }
    text += "],\"first\":";
    if (any)
      AppendJsonString(text, FormatReceptionTime(summary.firstMs));
    else
      text += "null";
    text += ",\"last\":";
    if (any)
      AppendJsonString(text, FormatReceptionTime(summary.lastMs));
    else
      text += "null";
    text += "}\n";
  } else {
    text = "frames: " + std::to_string(summary.frames) + " (" +
           std::to_string(summary.telemetryFrames) + " telemetry)\nreceptions: " +
           std::to_string(summary.receptions) + "\nfirst: " + TimeOrNone(summary.firstMs, any) +
           "\nlast: " + TimeOrNone(summary.lastMs, any) + "\nstations: " +
           std::to_string(summary.stations.size()) + "\n";
    for (const archive::StationCount& station : summary.stations)
      text += "  " + VisibleText(station.name) + ": " + std::to_string(station.receptions) +
              (station.receptions == 1 ? " reception\n" : " receptions\n");
  }
  return WriteOut(text) ? kExitOk : kExitFailure;
}

int ArchiveCommand::runSync() {
  archive::SyncOptions options;
  options.baseUrl = url_;
  options.norad = norad_;
  if (!since_.empty()) options.sinceMs = ParseUtcTime(since_);
  if (!until_.empty()) options.untilMs = ParseUtcTime(until_);
  // Both bounds were given and the range is empty, for example when they are equal. This is a
  // usage error, caught before the token is read or anything is opened or asked.
  if (options.sinceMs && options.untilMs && *options.sinceMs >= *options.untilMs) {
    Complain("--since is not before --until: nothing to ask");
    return kExitUsage;
  }
  // The token is read and checked before anything is opened or asked.
  if (!ReadToken(tokenFile_, kSatnogsTokenVariable, options.token)) return kExitFailure;
  std::string error;
  // The HTTP getter is made before the archive is opened, so a getter that cannot be made leaves
  // no new archive file behind.
  std::unique_ptr<HttpGetter> getter =
      push::NewCurlGetter(push::GetTimeouts{}, push::kDefaultBodyLimit, error);
  if (!getter) {
    Complain("cannot ask the SatNOGS DB: " + error);
    return kExitFailure;
  }
  std::unique_ptr<ArchiveStore> store = OpenArchive(archive_, archive::OpenMode::ReadWriteCreate);
  if (!store) return kExitFailure;

  archive::SystemSyncClock clock;
  archive::SatnogsSync sync(clock);
  // The waiting messages of the sync go to the error stream like the other complaints.
  sync.onWait = [](const std::string& message) { Complain(message); };
  // A stop request (Ctrl-C, SIGTERM, SIGHUP) breaks the request or wait
  // under way off; the pages stored stay.
  StopSignals signals;
  std::thread watcher;
  if (signals.valid()) {
    watcher = std::thread([&] {
      pollfd stop{signals.readFd(), POLLIN, 0};
      // poll is retried only when interrupted by a signal. Any other return, readable or a
      // different error, falls through to sync.stop().
      while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
      }
      sync.stop();
    });
  }
  const archive::SyncReport report = sync.run(*store, *getter, options);
  // A signal may be taken after the sync finished its last page; `signals.requested()` still makes
  // the run count as stopped.
  const bool stopped = report.stopped || signals.requested();
  if (watcher.joinable()) {
    // The run is over: the watcher is woken to end.
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(signals.writeFd(), &byte, 1);
    watcher.join();
  }

  if (report.bad + report.badPages != 0) {
    std::string named;
    for (const std::string& reason : report.badNamed)
      named += (named.empty() ? "" : ", ") + VisibleText(reason);
    // badNamed may hold fewer reasons than there are bad entries and pages. For example, 5 bad
    // entries, 1 page and 3 named reasons print "a, b, c, …".
    if (report.bad + report.badPages > report.badNamed.size()) named += ", …";
    Complain(std::to_string(report.bad) + " bad entries, " + std::to_string(report.badPages) +
             " pages not whole: " + named);
  }
  // A reachedMs of 0 means no point was reached; it shows as "-" in text and as null in JSON.
  const std::string reached =
      report.reachedMs != 0 ? FormatReceptionTime(report.reachedMs) : std::string();
  int status = kExitOk;
  if (!report.error.empty() || stopped) {
    // A stop takes precedence over report.error in the message. Either way it says what the
    // archive kept, and the resume URL where the next sync continues.
    Complain((stopped ? std::string("stopped")
                      : "cannot sync the archive " + ShownArchive(archive_) +
                            " from the SatNOGS DB: " + report.error) +
             "; the archive holds the pages stored before" +
             (reached.empty() ? std::string() : ", every frame up to " + reached) +
             (report.resumeUrl.empty() ? std::string()
                                       : "; the next sync goes on at " +
                                             VisibleText(report.resumeUrl)));
    status = kExitFailure;
  }
  std::string text;
  if (json_) {
    text = "{\"pages\":" + std::to_string(report.pages) +
           ",\"newFrames\":" + std::to_string(report.newFrames) +
           ",\"newReceptions\":" + std::to_string(report.newReceptions) +
           ",\"duplicates\":" + std::to_string(report.duplicates) +
           ",\"bad\":" + std::to_string(report.bad) + ",\"reached\":";
    if (reached.empty())
      text += "null";
    else
      AppendJsonString(text, reached);
    text += "}\n";
  } else {
    text = "pages: " + std::to_string(report.pages) +
           "\nnew frames: " + std::to_string(report.newFrames) +
           "\nnew receptions: " + std::to_string(report.newReceptions) +
           "\nduplicates: " + std::to_string(report.duplicates) +
           "\nbad entries: " + std::to_string(report.bad) +
           "\nreached: " + (reached.empty() ? std::string("-") : reached) + "\n";
  }
  return WriteOut(text) ? status : kExitFailure;
}

CLI::Validator ArchiveNameCheck() {
  return CLI::Validator(
      [](const std::string& name) -> std::string {
        return archive::ArchiveNameRefusal(name);
      },
      "");
}

// --from and --to are refused unless --archive is given too, through `needs`.
void AddArchiveOptions(CLI::App* command, ArchiveQuery& query) {
  CLI::Option* archive =
      command
          ->add_option("--archive", query.archive,
                       "Read the telemetry records of this archive, in time order, "
                       "instead of logs")
          ->check(ArchiveNameCheck());
  AddTimeOption(command, "--from", query.from, "With --archive: records from this time on")
      ->needs(archive);
  AddTimeOption(command, "--to", query.to, "With --archive: records up to this time")
      ->needs(archive);
}

int ExportArchive(const ArchiveQuery& query, const std::string& output,
                  const ArchiveWriterFactory& makeWriter, bool withStations,
                  const ArchiveStationsHook& beforeRecord,
                  const std::function<bool()>& stopRequested, int threads) {
  // The archive is named as the command's only input, under the label "archive", for OpenOutput's
  // checks of the output.
  const std::string inputs[] = {query.archive};
  OutputFile out;
  if (!OpenOutput(out, output, inputs, "archive")) return kExitFailure;
  std::unique_ptr<ArchiveStore> store = OpenArchive(query.archive, archive::OpenMode::ReadOnly);
  if (!store) return kExitFailure;
  archive::TimeRange range;
  // The archive's times are dereferenced unchecked. The flag is false for the start and true for
  // the end; per ArchiveQuery, the end's whole second is included.
  if (!query.from.empty()) range.fromMs = *ArchiveQueryTime(query.from, false);
  if (!query.to.empty()) range.toMs = *ArchiveQueryTime(query.to, true);

  int status = kExitOk;
  try {
    ArchiveExportHooks hooks;
    hooks.beforeRecord = beforeRecord;
    // Reading ends once the output has failed or a stop is asked for. An empty stopRequested is
    // never called, so without it only an output failure stops early.
    hooks.keepGoing = [&] { return !out.failed() && !(stopRequested && stopRequested()); };
    hooks.threads = threads;
    WriteArchiveRecords(*store, range, makeWriter, withStations, out, hooks);
  } catch (const ArchiveError& error) {
    Complain("cannot read the archive " + ShownArchive(query.archive) + ": " + error.message);
    status = kExitFailure;
  }
  // FinishOutput receives the status, so a read failure after some records were written still
  // reaches it and decides the exit status.
  return FinishOutput(out, output, status, "archive");
}

}  // namespace quorvex::cli
