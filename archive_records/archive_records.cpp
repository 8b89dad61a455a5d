#include "archive_records/archive_records.h"

#include <memory>

#include "archive/postgres_archive.h"
#include "archive/time_text.h"
#include "decoder/reception_time.h"
#include "decoder/visible_text.h"

namespace quorvex {

TelemetryBytes ArchivedTelemetry::bytesOf(const archive::ArchivedFrame& frame) {
  archive::TelemetryFrameOf(frame.frame, bytes_);
  return TelemetryBytes(bytes_, sizeof bytes_);
}

void ArchivedTelemetry::decode(const archive::ArchivedFrame& frame, TelemetryRecord& record) {
  DecodeTelemetryFrame(bytesOf(frame), record);
  record.rxTime = FormatReceptionTime(frame.timeMs);
}

ArchiveLoad LoadArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                               RecordSink& sink,
                               const std::function<bool(std::int64_t timeMs)>& keepGoing) {
  ArchiveLoad load;
  ArchivedTelemetry telemetry;
  store.forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
    if (keepGoing && !keepGoing(frame.timeMs)) {
      load.stopped = true;
      return false;
    }
    TelemetryRecord* record = sink.AppendRecord();
    if (record == nullptr) {
      ++load.notStored;
      return true;
    }
    telemetry.decode(frame, *record);
    sink.recordComplete(*record);
    ++load.records;
    return true;
  }, archive::ArchiveStore::Stations::Skip);
  return load;
}

std::optional<std::int64_t> ArchiveQueryTime(std::string_view text, bool end) {
  const std::optional<std::int64_t> time = archive::ParseUtcTime(text);
  if (!time) return std::nullopt;
  // "--to 12:00:00" takes in the whole second.
  return end && text.find('.') == std::string_view::npos ? *time + 999 : *time;
}

std::string ShownArchiveName(const std::string& name) {
  return VisibleText(archive::MaskedArchiveName(name));
}

std::string LoadArchivePlotColumns(const std::string& name, double fromSeconds, double toSeconds,
                                   PlotColumns& columns,
                                   const std::function<bool(std::int64_t timeMs)>& keepGoing) {
  std::unique_ptr<archive::ArchiveStore> store;
  try {
    store = archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly);
  } catch (const archive::ArchiveError& error) {
    return "cannot open the archive " + ShownArchiveName(name) + ": " + error.message;
  }
  // The line runs on to the records just outside the range, as a plot of
  // logs draws it; records further out than a gap lie behind a break.
  archive::TimeRange range;
  if (!std::isnan(fromSeconds))
    range.fromMs = static_cast<std::int64_t>(std::floor((fromSeconds - kGapSeconds) * 1000)) - 1;
  if (!std::isnan(toSeconds))
    range.toMs = static_cast<std::int64_t>(std::ceil((toSeconds + kGapSeconds) * 1000)) + 1;
  // The frames go through the plot's own sink, as a decoded log's do: only
  // the values of the columns' parameters are read from their bytes, with
  // the reception time a record of the frame would hold.
  PlotColumnsSink sink(columns);
  ArchivedTelemetry telemetry;
  std::string message;
  try {
    store->forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
      if (keepGoing && !keepGoing(frame.timeMs)) return false;
      sink.addFrame(FormatReceptionTime(frame.timeMs), telemetry.bytesOf(frame));
      return true;
    }, archive::ArchiveStore::Stations::Skip);
  } catch (const archive::ArchiveError& error) {
    message = "cannot read the archive " + ShownArchiveName(name) + ": " + error.message;
  }
  columns.finish();
  return message;
}

}  // namespace quorvex
