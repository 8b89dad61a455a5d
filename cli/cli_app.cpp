#include "cli/cli_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/archive_command.h"
#include "cli/command_files.h"
#include "cli/follow_command.h"
#include "cli/info_report.h"
#include "cli/number_option.h"
#include "cli/plot_command.h"
#include "cli/progress_bar.h"
#include "cli/push_command.h"
#include "cli/serve_command.h"
#include "analysis/limits.h"
#include "base/posix_io.h"
#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "decoder/record_display.h"
#include "decoder/visible_text.h"
#include "outputs/csv_writer.h"
#include "outputs/export_sink.h"
#include "outputs/json_lines_writer.h"
#include "outputs/output_file.h"
#include "outputs/same_file.h"
#include "outputs/tlm_report.h"

namespace quorvex::cli {
namespace {

// The project's version (CMake's PROJECT_VERSION), as the package and the
// window tell it.
constexpr const char* kVersion = "quorvex-cli " QUORVEX_VERSION;

struct Options {
  std::vector<std::string> logs;
  std::string output;  // "" for standard output
  bool json = false;
  bool decimalComma = false;
  bool withTime = false;
  std::int64_t recordNumber = 0;
  std::string limits;  // limits file for csv and json; "" for none
  int threads = 2;     // for info, csv and json
  ArchiveQuery archive;  // csv and json: an archive instead of logs
};

// Thrown through the counting of a log set once `info` cannot write its
// output.
struct OutputFailed {};

// A closed standard descriptor would be handed to the next file opened, and
// messages or output would land in it. Each one is taken by /dev/null instead;
// standard output read-only, so that writing to it still fails as it did.
void KeepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() hands out the lowest free number, which is the one missing.
    FileDescriptor taken(::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY));
    if (taken.get() == fd) taken.release();
  }
}

std::uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

using FileDone = std::function<void(const std::string& path, const LogStatistics& statistics)>;

// Runs the one log-set routine (DecodeLogSet, or CountLogSet without a
// sink) with the command line's progress bar and its messages about logs
// that could not be read. Returns the exit status.
int ReadLogs(std::vector<std::string> paths, RecordSink* sink, const FileDone& fileDone,
                 int threads = 1) {
  std::uint64_t totalBytes = 0;
  for (const std::string& path : paths) totalBytes += FileSize(path);
  ProgressBar progress(stderr, totalBytes, WantProgressBar(totalBytes));

  ReaderState state;
  LogSetCallbacks callbacks;
  callbacks.progress = [&progress](std::uint64_t bytesRead) { progress.update(bytesRead); };
  callbacks.afterLog = [&](const std::string& path, const LogReadResult& result) {
    if (!result.opened || !result.error.empty()) {
      progress.clear();
      Complain(std::string(result.opened ? "error reading " : "cannot open ") + Shown(path) +
               ": " + result.error);
      if (!result.opened) return true;
    }
    if (fileDone) fileDone(path, result.statistics);
    return true;
  };
  const LogSetResult set = sink != nullptr
                               ? quorvex::DecodeLogSet(std::move(paths), state, *sink, callbacks)
                               : quorvex::CountLogSet(std::move(paths), callbacks, threads);
  return set.logsFailed == 0 ? kExitOk : kExitFailure;
}

// ---- info ------------------------------------------------------------------

// Writes `text` to standard output at once; throws OutputFailed with the
// reason in `error` when it cannot.
void WriteStandardOutput(const std::string& text, std::string& error) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return;
  error = std::strerror(errno);
  throw OutputFailed{};
}

int RunInfo(const Options& options) {
  LogStatistics total;
  std::size_t files = 0;
  std::string writeError;
  int status = kExitOk;
  try {
    status = ReadLogs(
        options.logs, nullptr, [&](const std::string& path, const LogStatistics& statistics) {
          ++files;
          AddToTotal(total, statistics);
          WriteStandardOutput(options.json ? InfoJson(&path, 0, statistics)
                                           : InfoText(VisibleText(path), statistics),
                              writeError);
        },
        options.threads);
    WriteStandardOutput(
        options.json
            ? InfoJson(nullptr, files, total)
            : InfoText("total: " + std::to_string(files) + (files == 1 ? " log" : " logs"), total),
        writeError);
  } catch (const OutputFailed&) {
    Complain("cannot write standard output: " + writeError);
    return kExitFailure;
  }
  return status;
}

// ---- csv, json and tlm -----------------------------------------------------

using WriterFactory = std::function<std::unique_ptr<RecordWriter>(ByteOutput&)>;

int RunExport(const Options& options, const WriterFactory& makeWriter) {
  OutputFile out;
  if (!OpenOutput(out, options.output, options.logs)) return kExitFailure;
  std::unique_ptr<RecordWriter> writer = makeWriter(out);
  writer->start();
  int status = kExitOk;
  try {
    // Once the output has failed, `json big.kss | head -1` stops instead of
    // decoding the rest for nothing.
    ExportSink sink(*writer, options.threads, [&out] { return out.failed(); });
    status = ReadLogs(options.logs, &sink, {});
    sink.finish();
    writer->finish();
  } catch (const ExportStopped&) {
    // commit() below reports the write error.
  }
  return FinishOutput(out, options.output, status);
}

// Keeps a copy of the record at one position of the stream.
class PickRecordSink : public RecordSink {
 public:
  explicit PickRecordSink(std::int64_t position) : position_(position) {}
  TelemetryRecord* AppendRecord() override { return ++count_ == position_ ? &picked_ : &scratch_; }
  std::int64_t count() const { return count_; }
  const TelemetryRecord* picked() const { return count_ >= position_ ? &picked_ : nullptr; }

 private:
  std::int64_t position_;
  std::int64_t count_ = 0;
  TelemetryRecord picked_;
  TelemetryRecord scratch_;
};

int RunTlm(const Options& options) {
  // The output is opened first, so that one that cannot be written (or is
  // one of the logs) is refused before anything is decoded.
  OutputFile out;
  if (!OpenOutput(out, options.output, options.logs)) return kExitFailure;
  PickRecordSink sink(options.recordNumber);
  int status = ReadLogs(options.logs, &sink, {});
  const TelemetryRecord* record = sink.picked();
  if (record == nullptr) {
    Complain("no record " + std::to_string(options.recordNumber) + ": the logs hold " +
             std::to_string(sink.count()) + " records");
    return kExitFailure;
  }
  const std::string report = TlmReportText(
      CatalogueReportPanel(RecordValueTexts(*record, options.decimalComma ? "," : ".")));

  out.write(report);
  return FinishOutput(out, options.output, status);
}

void AddLogs(CLI::App* command, Options& options, bool orArchive = false) {
  CLI::Option* logs =
      command->add_option("LOG", options.logs, "Log files (.kss), decoded in path order");
  if (!orArchive) logs->required();
}

void AddThreads(CLI::App* command, Options& options) {
  command->add_option("--threads", options.threads,
                      "Threads for a large export: 1, or 2 to write the records on one while "
                      "the next are decoded on the other")
      ->type_name("N")
      ->check(WholeNumber(1, 2, "N"))
      ->capture_default_str();
}

void AddOutput(CLI::App* command, Options& options) {
  command->add_option("-o,--output", options.output,
                      "Write to FILE instead of standard output; an existing FILE is only "
                      "replaced once the whole output is written");
}

}  // namespace

std::string CommandHelp(const CLI::App& command) {
  // The library names a subcommand's usage by the names it is handed, which
  // --help hands down from the program; a help asked of the subcommand
  // itself would name it alone.
  std::string names;
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent())
    names = parent->get_name() + (names.empty() ? "" : " " + names);
  return command.help(names);
}

int Run(int argc, char** argv) {
  KeepStandardDescriptorsTaken();
  Options options;
  CLI::App app{
      "Decodes the housekeeping telemetry in Quorvex ground-station logs (.kss).\n"
      "Logs are decoded in path order without regard to letter case, the reception\n"
      "time carrying over from one log to the next.",
      "quorvex-cli"};
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 a log could not be read or an output not written,\n"
      "2 wrong usage.");

  CLI::App* info = app.add_subcommand("info", "Count the frames and records of each log");
  info->add_flag("--json", options.json, "One JSON object per log and one for the total");
  info->add_option("--threads", options.threads,
                   "Threads for counting a large log: 1, or 2 to count its halves at once")
      ->type_name("N")
      ->check(WholeNumber(1, 2, "N"))
      ->capture_default_str();
  AddLogs(info, options);

  CLI::App* csv = app.add_subcommand("csv", "Write all records as a semicolon-separated table");
  AddOutput(csv, options);
  csv->add_flag("--decimal-comma", options.decimalComma, "Write numbers with a decimal comma");
  CLI::Option* withTime = csv->add_flag("--with-time", options.withTime,
                                        "Begin every row with the reception time, address and tag");
  csv->add_option("--limits", options.limits,
                  "Limits file (limits.ini): end every row with 41 columns \"<caption> limit\" "
                  "of ok, yellow or red")
      ->needs(withTime);
  AddThreads(csv, options);
  AddArchiveOptions(csv, options.archive);
  AddLogs(csv, options, true);

  CLI::App* json = app.add_subcommand("json", "Write one JSON object per record (JSON Lines)");
  AddOutput(json, options);
  json->add_option("--limits", options.limits,
                   "Limits file (limits.ini): add \"limits\", 41 of ok, yellow or red");
  AddThreads(json, options);
  AddArchiveOptions(json, options.archive);
  AddLogs(json, options, true);

  CLI::App* tlm =
      app.add_subcommand("tlm", "Write the fixed-column report of one record, as the window does");
  tlm->add_option("--record", options.recordNumber, "Position of the record, from 1")
      ->required()
      ->type_name("N")
      ->check(WholeNumber(1, INT64_MAX, "N"));
  AddOutput(tlm, options);
  tlm->add_flag("--decimal-comma", options.decimalComma, "Write numbers with a decimal comma");
  AddLogs(tlm, options);

  PlotOptions plotOptions;
  CLI::App* plot = AddPlotCommand(app, plotOptions);
  FollowCommand follow(app);
  ArchiveCommand archive(app);
  PushCommand push(app);
  ServeOptions serveOptions;
  CLI::App* serve = AddServeCommand(app, serveOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    const CLI::App* failed = &app;
    for (const CLI::App* command : app.get_subcommands()) failed = command;
    std::cerr << "quorvex-cli: " << error.what() << "\n\n" << CommandHelp(*failed);
    return kExitUsage;
  }

  if (plot->parsed()) return RunPlot(plotOptions);
  if (follow.parsed()) return follow.run();
  if (archive.parsed()) return archive.run();
  if (push.parsed()) return push.run();
  if (serve->parsed()) return RunServe(serveOptions);
  if ((csv->parsed() || json->parsed()) &&
      options.logs.empty() == options.archive.archive.empty()) {
    std::cerr << "quorvex-cli: give either logs or --archive\n\n"
              << CommandHelp(*(csv->parsed() ? csv : json));
    return kExitUsage;
  }
  if (info->parsed()) return RunInfo(options);
  LimitsReadResult limits;
  if (!LoadLimits(options.limits, limits)) return kExitFailure;
  const LimitTable* limitTable = options.limits.empty() ? nullptr : &limits.table;
  if (tlm->parsed()) return RunTlm(options);
  if (csv->parsed()) {
    CsvOptions csvOptions;
    csvOptions.decimalSeparator = options.decimalComma ? "," : ".";
    csvOptions.withTime = options.withTime;
    csvOptions.limits = limitTable;
    const WriterFactory makeCsv = [&](ByteOutput& out) {
      return std::make_unique<CsvWriter>(out, csvOptions);
    };
    if (!options.archive.archive.empty())
      return ExportArchive(options.archive, options.output, makeCsv, false, {}, {},
                           options.threads);
    return RunExport(options, makeCsv);
  }
  const WriterFactory makeJson = [limitTable](ByteOutput& out) {
    return std::make_unique<JsonLinesWriter>(out, limitTable);
  };
  if (!options.archive.archive.empty())
    return ExportArchive(options.archive, options.output, makeJson, true, {}, {},
                         options.threads);
  return RunExport(options, makeJson);
}

}  // namespace quorvex::cli
