#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/store/archive_store.h"

namespace quorvex::archive {

enum class InputFormat { Auto, Kiss, SatnogsCsv, SatnogsData, Hex };

// "auto", "kiss", "satnogs-csv", "satnogs-data", "hex".
std::optional<InputFormat> ParseInputFormat(std::string_view name);
std::string_view InputFormatName(InputFormat format);

// The format of a file by its content (and, for a SatNOGS observation
// file, its name); nothing when no reader knows it. `head` is the file's
// first bytes.
std::optional<InputFormat> DetectInputFormat(std::string_view fileName, std::string_view head);

inline constexpr std::int64_t kDefaultWindowMs = 30'000;
// The widest window the commands take (--window), in seconds: a year.
inline constexpr double kLongestWindowSeconds = 366.0 * 86400;

// Why `name` cannot be a station's name ("a station name is non-empty UTF-8
// text"), or "" when it can.
std::string StationNameProblem(std::string_view name);

struct ImportOptions {
  std::string station;  // "" for each format's own
  std::int64_t windowMs = kDefaultWindowMs;
  InputFormat format = InputFormat::Auto;
  std::function<bool()> stopRequested;
  // KISS logs: only the bytes from fromByte (where a frame begins) up to
  // toByte are read, as `follow --archive` catches up from its recording.
  std::uint64_t fromByte = 0;
  std::uint64_t toByte = UINT64_MAX;
};

// What importing one file did.
struct FileImport {
  std::string error;  // why the file could not be read (or archived); "" when it could
  // The archive failed (a full disk, a lost server): the open batch was
  // rolled back, and the archive holds the batches committed before.
  bool archiveFailed = false;
  bool archiveGone = false;  // its file was deleted or moved away meanwhile
  InputFormat format = InputFormat::Auto;
  AddCounts counts;                                          // of the batches committed
  std::uint64_t badCount = 0;                                // bad lines, frames or files
  std::vector<std::pair<std::string, std::string>> badNamed;  // the first few: place, reason
  bool stopped = false;

  static constexpr std::size_t kNamedBad = 5;
  // "" when nothing was bad; else "N bad: line 3 (…), …".
  std::string badText() const;
};

// The source file the receptions of the file at `path` name: its absolute
// path, or the path as given where it cannot be resolved.
std::string ImportSource(const std::string& path);

// Reads the file at `path` and adds its frames to `store` in batches of
// kBatchReceptions, each one transaction; the last batch is committed when
// the file ends. A bad line or frame is counted and named, never archived.
// When the archive fails, the open batch is rolled back and the counts are
// those of the batches committed before.
FileImport ImportFile(ArchiveStore& store, const std::string& path, const ImportOptions& options);

inline constexpr std::size_t kBatchReceptions = 100'000;

}  // namespace quorvex::archive
