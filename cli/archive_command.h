#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Validator;
}

namespace quorvex {
class ByteOutput;
class RecordWriter;
}  // namespace quorvex

namespace quorvex::cli {

// quorvex-cli archive import|info|sync: the mission archive, every
// station's frames once, with every reception.
class ArchiveCommand {
 public:
  // Adds the subcommand to `app`.
  explicit ArchiveCommand(CLI::App& app);

  bool parsed() const;
  // Runs the subcommand given; returns the exit status.
  int run();

 private:
  int runImport();
  int runInfo();
  int runSync();

  CLI::App* command_ = nullptr;
  CLI::App* import_ = nullptr;
  CLI::App* info_ = nullptr;
  CLI::App* sync_ = nullptr;
  std::string archive_;
  std::vector<std::string> files_;
  std::string station_;
  double windowSeconds_ = 30;
  std::string format_ = "auto";
  bool json_ = false;
  // archive sync
  int norad_ = 0;
  std::string url_;
  std::string tokenFile_;
  std::string since_, until_;
};

// What `csv` and `json` take to read an archive instead of logs.
struct ArchiveQuery {
  std::string archive;  // "" when the command reads logs
  std::string from;     // a time (base's ParseUtcTime), "" for the archive's start
  std::string to;       // the same, this second included; "" for its end
};

// The check of every option that names an archive: the rule of
// archive::ArchiveNameProblem, as a usage error.
CLI::Validator ArchiveNameCheck();

// Adds --archive, --from and --to to `command`.
void AddArchiveOptions(CLI::App* command, ArchiveQuery& query);

using ArchiveWriterFactory = std::function<std::unique_ptr<RecordWriter>(ByteOutput&)>;
// Told the stations of each record, in order of reception, before it is written.
using ArchiveStationsHook = std::function<void(const std::vector<std::string_view>& stations)>;

// Writes the archive's telemetry records in time order through the writer
// `makeWriter` gives, to `output` as csv and json write theirs; with
// `withStations`, each JSON line adds "stations":[…] in order of reception.
// `stopRequested`, asked before each record, ends the reading early (what
// was written stays). With `threads` of 2, the records are written on a
// second thread while the next are read. Returns the exit status.
int ExportArchive(const ArchiveQuery& query, const std::string& output,
                  const ArchiveWriterFactory& makeWriter, bool withStations,
                  const ArchiveStationsHook& beforeRecord = {},
                  const std::function<bool()>& stopRequested = {}, int threads = 1);

}  // namespace quorvex::cli
