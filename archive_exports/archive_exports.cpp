#include "archive_exports/archive_exports.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "archive/store/frame_identity.h"
#include "archive_records/archive_records.h"
#include "base/bounded_hand_over.h"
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

// The output of JSON lines that carry their record's stations: a line the
// writer builds in place is built in `out`'s own room, with room for the
// stations behind it, and they are put behind its last member there, so
// that the line is never copied; a line written whole goes through
// WriteWithStations.
class StationsLines : public ByteOutput {
 public:
  explicit StationsLines(ByteOutput& out) : out_(out) {}

  // The stations of the record written next; nothing for what is written
  // outside the records, which goes on as it is.
  void setStations(const std::vector<std::string_view>* stations) {
    stations_ = stations;
    room_ = 16;
    if (stations != nullptr)
      for (const std::string_view name : *stations) room_ += JsonStringRoom(name) + 1;
  }
  void write(std::string_view bytes) override {
    if (stations_ == nullptr) return out_.write(bytes);
    line_.assign(bytes);
    WriteWithStations(line_, *stations_, out_);
  }
  char* beginWrite(std::size_t size) override {
    begin_ = out_.beginWrite(size + room_);
    return begin_;
  }
  void endWrite(const char* end) override {
    // The room is out's, handed out by beginWrite.
    char* p = begin_ + (end - begin_);
    if (stations_ != nullptr && p - begin_ >= 2 && p[-2] == '}' && p[-1] == '\n') {
      p -= 2;
      std::memcpy(p, ",\"stations\":[", 13);
      p += 13;
      for (std::size_t i = 0; i < stations_->size(); ++i) {
        if (i != 0) *p++ = ',';
        p = WriteJsonString(p, (*stations_)[i], TextEncoding::Utf8);
      }
      std::memcpy(p, "]}\n", 3);
      p += 3;
    }
    out_.endWrite(p);
  }

 private:
  ByteOutput& out_;
  const std::vector<std::string_view>* stations_ = nullptr;
  std::size_t room_ = 16;
  char* begin_ = nullptr;
  std::string line_;
};

// The writing of one record after another, on whichever thread writes.
class RecordsOut {
 public:
  RecordsOut(const ArchiveWriterFactory& makeWriter, bool withStations, ByteOutput& out,
             const ArchiveExportHooks& hooks)
      : withStations_(withStations),
        hooks_(hooks),
        // JSON lines go through `lines_`, so that the stations join each
        // line behind its last member.
        lines_(out),
        writer_(makeWriter(withStations ? static_cast<ByteOutput&>(lines_) : out)) {}

  void start() { writer_->start(); }
  void prepare(TelemetryBytes next) { writer_->prepareFrame(next); }
  // False, with nothing written, once the caller's hook says stop.
  bool write(TelemetryBytes bytes, std::int64_t timeMs,
             const std::vector<std::string_view>& stations) {
    if (hooks_.keepGoing && !hooks_.keepGoing()) return false;
    if (hooks_.beforeRecord) hooks_.beforeRecord(stations);
    if (withStations_) lines_.setStations(&stations);
    // A writer that writes a frame from its bytes takes it so; the others
    // get the record.
    const ReceptionTime time = ReceptionTime::At(timeMs);
    if (!writer_->writeFrame(bytes, time)) {
      ArchivedTelemetry::decode(bytes, timeMs, record_);
      writer_->write(record_);
    }
    return true;
  }
  void finish() {
    lines_.setStations(nullptr);
    writer_->finish();
  }

 private:
  const bool withStations_;
  const ArchiveExportHooks& hooks_;
  StationsLines lines_;
  std::unique_ptr<RecordWriter> writer_;
  TelemetryRecord record_;
};

// Frames read from the archive, handed to the writing thread together: the
// decoder's bytes of each, its time and, where wanted, its stations.
struct Batch {
  static constexpr std::size_t kFrames = 4096;
  // The stations' names a batch holds at most before it is handed over, so
  // that frames heard by many stations keep a batch small too.
  static constexpr std::size_t kMostNameBytes = std::size_t{1} << 20;

  struct Frame {
    archive::TelemetryFrameBytes bytes;
  };
  std::vector<Frame> frames;
  std::vector<std::int64_t> times;
  std::string names;                  // the stations' names, one after another
  std::vector<std::uint32_t> nameEnd;  // each name's end in `names`
  std::vector<std::uint32_t> stationsEnd;  // each frame's last name's end in `nameEnd`

  Batch() {
    frames.reserve(kFrames);
    times.reserve(kFrames);
  }
  bool full() const { return frames.size() == kFrames || names.size() >= kMostNameBytes; }
  void clear() {
    frames.clear();
    times.clear();
    names.clear();
    nameEnd.clear();
    stationsEnd.clear();
  }
  void add(const archive::ArchivedFrame& frame, bool stations) {
    archive::TelemetryFrameOf(frame.frame, frames.emplace_back().bytes);
    times.push_back(frame.timeMs);
    if (!stations) return;
    for (const std::string_view name : frame.stations) {
      names.append(name);
      nameEnd.push_back(static_cast<std::uint32_t>(names.size()));
    }
    stationsEnd.push_back(static_cast<std::uint32_t>(nameEnd.size()));
  }
  TelemetryBytes bytes(std::size_t i) const {
    return TelemetryBytes(frames[i].bytes, sizeof frames[i].bytes);
  }
  // Writes each frame in turn; false once `out` says stop.
  bool writeTo(RecordsOut& out, std::vector<std::string_view>& stations) const {
    std::size_t name = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      stations.clear();
      if (!stationsEnd.empty()) {
        for (; name < stationsEnd[i]; ++name) {
          const std::uint32_t begin = name == 0 ? 0 : nameEnd[name - 1];
          stations.emplace_back(names.data() + begin, nameEnd[name] - begin);
        }
      }
      // The writer asks for what the next frame's texts need while it
      // writes this one.
      if (i + 1 < frames.size()) out.prepare(bytes(i + 1));
      if (!out.write(bytes(i), times[i], stations)) return false;
    }
    return true;
  }
};

// One thread reads the archive, in batches of frames; another writes them,
// at most kBatchesInFlight waiting, so memory stays bounded however fast
// the reading runs ahead. Batches written go back to be filled again.
void WriteOnASecondThread(archive::ArchiveStore& store, const archive::TimeRange& range,
                          RecordsOut& records, bool stations) {
  constexpr std::size_t kBatchesInFlight = 3;
  std::mutex spareMutex;
  std::vector<std::unique_ptr<Batch>> spare;
  std::vector<std::string_view> scratch;
  HandOverWorker<std::unique_ptr<Batch>> writing(
      kBatchesInFlight, [&](std::unique_ptr<Batch>& batch) {
        const bool goOn = batch->writeTo(records, scratch);
        batch->clear();
        const std::lock_guard lock(spareMutex);
        spare.push_back(std::move(batch));
        return goOn;
      });
  auto filling = std::make_unique<Batch>();
  bool stopped = false;
  const auto handOver = [&] {
    if (!writing.put(std::move(filling))) return false;
    const std::lock_guard lock(spareMutex);
    if (spare.empty()) {
      filling = std::make_unique<Batch>();
    } else {
      filling = std::move(spare.back());
      spare.pop_back();
    }
    return true;
  };
  try {
    store.forEachTelemetryFrame(
        range,
        [&](const archive::ArchivedFrame& frame) {
          filling->add(frame, stations);
          if (filling->full() && !handOver()) stopped = true;
          return !stopped;
        },
        stations ? archive::ArchiveStore::Stations::Read : archive::ArchiveStore::Stations::Skip);
  } catch (...) {
    // What was read before the failure is written, as one thread writes it.
    const std::exception_ptr failure = std::current_exception();
    try {
      if (!filling->frames.empty()) handOver();
      writing.finish();
    } catch (...) {
      // The reading's failure is the one told.
    }
    std::rethrow_exception(failure);
  }
  // The frames read last follow every batch written before them.
  if (!stopped && !filling->frames.empty()) handOver();
  writing.finish();
}

}  // namespace

void WriteArchiveRecords(archive::ArchiveStore& store, const archive::TimeRange& range,
                         const ArchiveWriterFactory& makeWriter, bool withStations,
                         ByteOutput& out, const ArchiveExportHooks& hooks) {
  RecordsOut records(makeWriter, withStations, out, hooks);
  records.start();
  // The stations are read only for those who use them: each frame's are
  // the archive's receptions of it.
  const bool stations = withStations || hooks.beforeRecord;
  if (hooks.threads >= 2) {
    WriteOnASecondThread(store, range, records, stations);
  } else {
    ArchivedTelemetry telemetry;
    store.forEachTelemetryFrame(
        range,
        [&](const archive::ArchivedFrame& frame) {
          return records.write(telemetry.bytesOf(frame), frame.timeMs, frame.stations);
        },
        stations ? archive::ArchiveStore::Stations::Read : archive::ArchiveStore::Stations::Skip);
  }
  records.finish();
}

}  // namespace quorvex
