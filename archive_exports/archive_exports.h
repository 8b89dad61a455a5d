#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/store/archive_store.h"
#include "outputs/record_writer.h"

namespace quorvex {

// Makes the writer of a format on the output it is to write to.
using ArchiveWriterFactory = std::function<std::unique_ptr<RecordWriter>(ByteOutput&)>;

struct ArchiveExportHooks {
  // Told the stations of each record, in order of reception, before it is
  // written.
  std::function<void(const std::vector<std::string_view>& stations)> beforeRecord;
  // Asked before each record; false ends the writing there (what was
  // written stays, and the writer finishes).
  std::function<bool()> keepGoing;
  // 2: the records are written on a thread of their own while the next are
  // read, and the hooks and the writer are called on that thread (one
  // after another, in the records' order); 1: all on the caller's.
  int threads = 1;
};

// Writes the telemetry records of `range` in time order through the writer
// `makeWriter` gives, to `out`: the bytes `quorvex-cli csv --archive` and
// `json --archive` write. With `withStations`, each JSON line adds
// "stations":[…] (in order of reception) behind its last member. Throws
// archive::ArchiveError; what was written before the error stays in `out`.
void WriteArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                         const ArchiveWriterFactory& makeWriter, bool withStations,
                         ByteOutput& out, const ArchiveExportHooks& hooks = {});

}  // namespace quorvex
