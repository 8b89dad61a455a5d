#include "archive_exports/archive_exports.h"

#include <string>

#include "archive_records/archive_records.h"
#include "decoder/reception_time.h"
#include "decoder/telemetry_record.h"
#include "outputs/json_lines_writer.h"

namespace quorvex {
namespace {

// Puts `,"stations":[…]` behind the last member of each JSON line the
// writer wrote into `line`, then hands the line on.
void WriteWithStations(std::string& line, const std::vector<std::string_view>& stations,
                       ByteOutput& out) {
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "}\n") == 0) {
    line.resize(line.size() - 2);
    line += ",\"stations\":[";
    for (std::size_t i = 0; i < stations.size(); ++i) {
      if (i != 0) line += ',';
      AppendJsonString(line, stations[i], TextEncoding::Utf8);
    }
    line += "]}\n";
  }
  out.write(line);
  line.clear();
}

}  // namespace

void WriteArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                         const ArchiveWriterFactory& makeWriter, bool withStations,
                         ByteOutput& out, const ArchiveExportHooks& hooks) {
  // JSON lines are written into `lines` first, one at a time, so that the
  // stations join each line behind its last member.
  StringOutput lines;
  std::unique_ptr<RecordWriter> writer =
      makeWriter(withStations ? static_cast<ByteOutput&>(lines) : out);
  writer->start();
  TelemetryRecord record;
  ArchivedTelemetry telemetry;
  store.forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
    if (hooks.keepGoing && !hooks.keepGoing()) return false;
    if (hooks.beforeRecord) hooks.beforeRecord(frame.stations);
    // A writer that writes a frame from its bytes takes it so; the others
    // get the record.
    if (!writer->writeFrame(telemetry.bytesOf(frame), ReceptionTime::At(frame.timeMs))) {
      telemetry.decode(frame, record);
      writer->write(record);
    }
    if (withStations) WriteWithStations(lines.text, frame.stations, out);
    return true;
  });
  writer->finish();
  if (withStations && !lines.text.empty()) out.write(lines.text);
}

}  // namespace quorvex
