#include "cli/cli_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/follow_command.h"
#include "cli/progress_bar.h"
#include "decoder/log_reader.h"
#include "decoder/log_set.h"
#include "decoder/record_display.h"
#include "outputs/csv_writer.h"
#include "outputs/json_lines_writer.h"
#include "outputs/output_file.h"
#include "outputs/tlm_report.h"

namespace quorvex::cli {
namespace {

constexpr const char* kVersion = "quorvex-cli 0.1";

struct Options {
  std::vector<std::string> logs;
  std::string output;  // "" for standard output
  bool json = false;
  bool decimalComma = false;
  bool withTime = false;
  std::int64_t recordNumber = 0;
};

// Hands every record to a writer; one scratch record serves all frames, so
// memory stays constant however many records a log set holds.
class WriterSink : public RecordSink {
 public:
  explicit WriterSink(RecordWriter* writer) : writer_(writer) {}
  TelemetryRecord* AppendRecord() override { return &scratch_; }
  void RecordComplete(const TelemetryRecord& record) override {
    if (writer_ != nullptr) writer_->write(record);
  }

 private:
  RecordWriter* writer_;
  TelemetryRecord scratch_;
};

std::uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

using FileDone = std::function<void(const std::string& path, const LogStatistics& statistics)>;

// Decodes the logs in the order the window's Open uses, the reception time
// carried from file to file. Returns the exit status.
int DecodeLogSet(std::vector<std::string> paths, RecordSink& sink, const FileDone& fileDone) {
  SortLogSet(paths);
  std::uint64_t totalBytes = 0;
  for (const std::string& path : paths) totalBytes += FileSize(path);
  ProgressBar progress(stderr, totalBytes, WantProgressBar(totalBytes));

  ReaderState state;
  LogReader reader;
  std::uint64_t bytesBefore = 0;
  int status = kExitOk;
  for (const std::string& path : paths) {
    const LogReadResult result = reader.decodeFile(state, sink, path, [&](std::uint64_t bytesRead) {
      progress.update(bytesBefore + bytesRead);
    });
    bytesBefore += result.statistics.bytes;
    if (!result.opened || !result.error.empty()) {
      progress.clear();
      std::fprintf(stderr, "quorvex-cli: %s %s: %s\n",
                   result.opened ? "error reading" : "cannot open", path.c_str(),
                   result.error.c_str());
      status = kExitFailure;
      if (!result.opened) continue;
    }
    if (fileDone) fileDone(path, result.statistics);
  }
  return status;
}

// ---- info ------------------------------------------------------------------

std::string InfoJson(const std::string* path, std::size_t files, const LogStatistics& s) {
  std::string line = "{";
  if (path != nullptr) {
    line += "\"path\":";
    AppendJsonString(line, *path, TextEncoding::Utf8);
  } else {
    line += "\"path\":null,\"files\":" + std::to_string(files);
  }
  auto number = [&line](const char* key, std::uint64_t value) {
    line += ",\"";
    line += key;
    line += "\":" + std::to_string(value);
  };
  auto text = [&line](const char* key, const std::string& value) {
    line += ",\"";
    line += key;
    line += "\":";
    if (value.empty())
      line += "null";
    else
      AppendJsonString(line, value);
  };
  number("bytes", s.bytes);
  number("frames", s.frames);
  number("timestampFrames", s.timestampFrames);
  number("records", s.records);
  number("shortFrames", s.shortFrames);
  number("otherFrames", s.otherFrames);
  text("firstRxTime", s.firstRxTime);
  text("lastRxTime", s.lastRxTime);
  line += "}\n";
  return line;
}

std::string InfoText(const std::string& title, const LogStatistics& s) {
  std::string block = title + "\n";
  auto row = [&block](const char* label, const std::string& value) {
    char line[256];
    std::snprintf(line, sizeof line, "  %-18s%s\n", label, value.c_str());
    block += line;
  };
  row("bytes", std::to_string(s.bytes));
  row("frames", std::to_string(s.frames));
  row("timestamp frames", std::to_string(s.timestampFrames));
  row("records", std::to_string(s.records));
  row("short frames", std::to_string(s.shortFrames));
  row("other frames", std::to_string(s.otherFrames));
  row("first rx time", s.firstRxTime.empty() ? "-" : s.firstRxTime);
  row("last rx time", s.lastRxTime.empty() ? "-" : s.lastRxTime);
  return block;
}

int RunInfo(const Options& options) {
  WriterSink sink(nullptr);
  LogStatistics total;
  std::size_t files = 0;
  std::string report;
  const int status = DecodeLogSet(
      options.logs, sink, [&](const std::string& path, const LogStatistics& statistics) {
        ++files;
        total.add(statistics);
        report += options.json ? InfoJson(&path, 0, statistics) : InfoText(path, statistics);
        std::fputs(report.c_str(), stdout);
        report.clear();
      });
  if (options.json)
    report = InfoJson(nullptr, files, total);
  else
    report = InfoText("total: " + std::to_string(files) + (files == 1 ? " log" : " logs"), total);
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return status;
}

// ---- csv, json and tlm -----------------------------------------------------

bool WritesToStandardOutput(const std::string& path) {
  return path.empty() || path == "-";
}

bool OpenOutput(OutputFile& out, const std::string& path) {
  if (WritesToStandardOutput(path)) {
    out.attach(STDOUT_FILENO);
    return true;
  }
  if (out.open(path)) return true;
  std::fprintf(stderr, "quorvex-cli: cannot write %s: %s\n", path.c_str(), out.error().c_str());
  return false;
}

bool CommitOutput(OutputFile& out, const std::string& path) {
  if (out.commit()) return true;
  std::fprintf(stderr, "quorvex-cli: cannot write %s: %s\n",
               WritesToStandardOutput(path) ? "standard output" : path.c_str(),
               out.error().c_str());
  return false;
}

using WriterFactory = std::function<std::unique_ptr<RecordWriter>(ByteOutput&)>;

int RunExport(const Options& options, const WriterFactory& makeWriter) {
  OutputFile out;
  if (!OpenOutput(out, options.output)) return kExitFailure;
  std::unique_ptr<RecordWriter> writer = makeWriter(out);
  WriterSink sink(writer.get());
  writer->start();
  int status = DecodeLogSet(options.logs, sink, {});
  writer->finish();
  if (!CommitOutput(out, options.output)) status = kExitFailure;
  return status;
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
  PickRecordSink sink(options.recordNumber);
  int status = DecodeLogSet(options.logs, sink, {});
  const TelemetryRecord* record = sink.picked();
  if (record == nullptr) {
    std::fprintf(stderr, "quorvex-cli: no record %lld: the logs hold %lld records\n",
                 static_cast<long long>(options.recordNumber),
                 static_cast<long long>(sink.count()));
    return kExitFailure;
  }
  const std::string report = TlmReportText(
      CatalogueReportPanel(RecordValueTexts(*record, options.decimalComma ? "," : ".")));

  OutputFile out;
  if (!OpenOutput(out, options.output)) return kExitFailure;
  out.write(report);
  if (!CommitOutput(out, options.output)) status = kExitFailure;
  return status;
}

void AddLogs(CLI::App* command, Options& options) {
  command->add_option("LOG", options.logs, "Log files (.kss), decoded in path order")->required();
}

void AddOutput(CLI::App* command, Options& options) {
  command->add_option("-o,--output", options.output,
                      "Write to FILE instead of standard output; an existing FILE is only "
                      "replaced once the whole output is written");
}

}  // namespace

int Run(int argc, char** argv) {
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
  AddLogs(info, options);

  CLI::App* csv = app.add_subcommand("csv", "Write all records as a semicolon-separated table");
  AddOutput(csv, options);
  csv->add_flag("--decimal-comma", options.decimalComma, "Write numbers with a decimal comma");
  csv->add_flag("--with-time", options.withTime,
                "Begin every row with the reception time, address and tag");
  AddLogs(csv, options);

  CLI::App* json = app.add_subcommand("json", "Write one JSON object per record (JSON Lines)");
  AddOutput(json, options);
  AddLogs(json, options);

  CLI::App* tlm =
      app.add_subcommand("tlm", "Write the fixed-column report of one record, as the window does");
  tlm->add_option("--record", options.recordNumber, "Position of the record, from 1")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return text.find_first_not_of("0123456789") == std::string::npos &&
                           text.find_first_not_of('0') != std::string::npos
                       ? ""
                       : "a record position is a whole number from 1";
          },
          "N>=1"));
  AddOutput(tlm, options);
  tlm->add_flag("--decimal-comma", options.decimalComma, "Write numbers with a decimal comma");
  AddLogs(tlm, options);

  FollowCommand follow(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    const CLI::App* failed = &app;
    for (const CLI::App* command : app.get_subcommands()) failed = command;
    std::cerr << "quorvex-cli: " << error.what() << "\n\n" << failed->help();
    return kExitUsage;
  }

  if (follow.parsed()) return follow.run();
  if (info->parsed()) return RunInfo(options);
  if (tlm->parsed()) return RunTlm(options);
  if (csv->parsed()) {
    CsvOptions csvOptions;
    csvOptions.decimalSeparator = options.decimalComma ? "," : ".";
    csvOptions.withTime = options.withTime;
    return RunExport(options,
                     [&](ByteOutput& out) { return std::make_unique<CsvWriter>(out, csvOptions); });
  }
  return RunExport(options, [](ByteOutput& out) { return std::make_unique<JsonLinesWriter>(out); });
}

}  // namespace quorvex::cli
