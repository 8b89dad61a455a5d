/*
 * Imports one frame file into an ArchiveStore. ImportFile opens the file and takes the format from
 * the options, or detects it from the file's name and first kDetectionBytes bytes. It then runs
 * that format's reader with an ImportHandler, which adds each frame to the store, commits a
 * transaction every kBatchReceptions frames, and counts bad items while naming the first few. The
 * last batch is committed after the reader returns; an ArchiveError rolls back the open batch, and
 * batches committed earlier stay stored.
 */
#include "archive/readers/archive_import.h"

#include <stdlib.h>

#include <cstring>
#include <memory>

#include "archive/readers/frame_readers.h"
#include "archive/readers/input_file.h"
#include "archive/readers/time_text.h"
#include "decoder/kiss_splitter.h"
#include "decoder/text_file.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

constexpr std::size_t kDetectionBytes = 4096;

struct FormatName {
  InputFormat format;
  std::string_view name;
};
// One table serves both ParseInputFormat and InputFormatName, so a name and its format never
// disagree.
constexpr FormatName kFormats[] = {
    {InputFormat::Auto, "auto"},
    {InputFormat::Kiss, "kiss"},
    {InputFormat::SatnogsCsv, "satnogs-csv"},
    {InputFormat::SatnogsData, "satnogs-data"},
    {InputFormat::Hex, "hex"},
};

// The first line that is not blank, as LineReader reads lines: its end LF,
// CR LF or CR.
std::string_view FirstLine(std::string_view text) {
  // Spaces are skipped along with blank lines, so a line of only spaces is never taken as the
  // first.
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' '))
    text.remove_prefix(1);
  return text.substr(0, text.find_first_of("\r\n"));
}

// Holds references to ImportFile's locals (source, options, result), so it must not outlive that
// call.
class ImportHandler : public FrameHandler {
 public:
  ImportHandler(ArchiveStore& store, const std::string& source, const ImportOptions& options,
                FileImport& result)
      : store_(store), source_(source), options_(options), result_(result) {}

  void frame(const FoundFrame& found) override {
    batch_.add(store_.add({found.frame, found.station, found.timeMs, source_, found.offset},
                          options_.windowMs));
    if (++inBatch_ == kBatchReceptions) commit();
  }
  // Ends the open batch; its counts join the file's once it is stored.
  void commit() {
    // Flushing first counts what the store still held; the batch joins result_.counts only after
    // commit returns, so a failing commit leaves only earlier batches counted.
    batch_.add(store_.flush());
    store_.commit();
    result_.counts.add(batch_);
    batch_ = {};
    inBatch_ = 0;
  }
  void bad(std::string place, std::string reason) override {
    // Every bad item is counted, but only the first kNamedBad (5) keep their place and reason.
    if (result_.badNamed.size() < FileImport::kNamedBad)
      result_.badNamed.emplace_back(std::move(place), std::move(reason));
    ++result_.badCount;
  }
  bool stopRequested() override {
    // Once set, stopped stays true even if the callback later answers false.
    if (options_.stopRequested && options_.stopRequested()) result_.stopped = true;
    return result_.stopped;
  }

 private:
  ArchiveStore& store_;
  const std::string& source_;
  const ImportOptions& options_;
  FileImport& result_;
  AddCounts batch_;  // of the open batch, not yet committed
  std::size_t inBatch_ = 0;
};

}  // namespace

std::string StationNameProblem(std::string_view name) {
  return IsUtf8(name) && !name.empty() ? "" : "a station name is non-empty UTF-8 text";
}

std::string ImportSource(const std::string& path) {
  // realpath with a null buffer allocates its result, which the unique_ptr frees; when it fails,
  // as for a missing file, the path is kept as given.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::optional<InputFormat> ParseInputFormat(std::string_view name) {
  for (const FormatName& format : kFormats)
    if (format.name == name) return format.format;
  return std::nullopt;
}

std::string_view InputFormatName(InputFormat format) {
  for (const FormatName& entry : kFormats)
    if (entry.format == format) return entry.name;
  return "";
}

std::optional<InputFormat> DetectInputFormat(std::string_view fileName, std::string_view head) {
  // The name is checked first, so an observation file is SatnogsData whatever its bytes; a leading
  // FEND byte then means KISS.
  if (ParseObservationName(fileName)) return InputFormat::SatnogsData;
  if (!head.empty() && static_cast<std::uint8_t>(head.front()) == kFend)
    return InputFormat::Kiss;
  const std::string_view line = FirstLine(WithoutByteOrderMark(head));
  //   YYYY-MM-DD hh:mm:ss|
  if (line.size() > 20 && line[19] == '|' && ParseUtcTime(line.substr(0, 19)))
    return InputFormat::SatnogsCsv;
  std::vector<std::uint8_t> bytes;
  if (!line.empty() && (line.find("| len: ") != std::string_view::npos || DecodeHex(line, bytes)))
    return InputFormat::Hex;
  // A FEND anywhere in the head is the last resort, for a KISS log that opens with other bytes.
  if (head.find(static_cast<char>(kFend)) != std::string_view::npos) return InputFormat::Kiss;
  return std::nullopt;
}

std::string FileImport::badText() const {
  if (badCount == 0) return "";
  std::string text = std::to_string(badCount) + " bad: ";
  for (std::size_t i = 0; i < badNamed.size(); ++i) {
    if (i != 0) text += ", ";
    text += badNamed[i].first + " (" + badNamed[i].second + ")";
  }
  // Where more items are bad than are named, the text ends in an ellipsis: 7 bad with 5 named
  // lists five, then "…".
  if (badCount > badNamed.size()) text += ", …";
  return text;
}

FileImport ImportFile(ArchiveStore& store, const std::string& path, const ImportOptions& options) {
  FileImport result;
  InputFile input = OpenInputFile(path);
  if (!input.fd.valid()) {
    result.error = input.error;
    return result;
  }
  ReaderSettings settings;
  settings.station = options.station;
  const std::size_t slash = path.rfind('/');
  settings.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  settings.modifiedMs = input.modifiedMs;
  settings.fromByte = options.fromByte;
  settings.toByte = options.toByte;

  result.format = options.format;
  if (result.format == InputFormat::Auto) {
    std::string head;
    if (const int error = ReadHead(input.fd.get(), kDetectionBytes, head); error != 0) {
      result.error = std::strerror(error);
      return result;
    }
    const std::optional<InputFormat> detected = DetectInputFormat(settings.fileName, head);
    if (!detected) {
      // An unknown format counts as one bad "file", and nothing is added to the store.
      result.badCount = 1;
      result.badNamed.emplace_back("file", head.empty() ? "empty"
                                                        : "not a format this program reads "
                                                          "(--format names one)");
      return result;
    }
    result.format = *detected;
  }
  const std::string source = ImportSource(path);
  ImportHandler handler(store, source, options, result);
  try {
    switch (result.format) {
      case InputFormat::Kiss:
      // Detection always replaces Auto, so this label only completes the switch and reads such a
      // file as KISS.
      case InputFormat::Auto:
        result.error = ReadKissLog(input.fd.get(), settings, handler);
        break;
      case InputFormat::SatnogsCsv:
        result.error = ReadSatnogsExport(input.fd.get(), settings, handler);
        break;
      case InputFormat::SatnogsData:
        result.error = ReadObservationFile(input.fd.get(), settings, handler);
        break;
      case InputFormat::Hex:
        result.error = ReadHexText(input.fd.get(), settings, handler);
        break;
    }
    // The commit also runs after a read error or a stop, so the frames read before it are kept.
    handler.commit();
  } catch (const ArchiveError& error) {
    // Rollback may itself throw once the connection is lost; swallowing that keeps the first error
    // as the one reported.
    try {
      store.rollback();
    } catch (const ArchiveError&) {
      // The connection is gone; so is the batch.
    }
    result.error = error.message;
    result.archiveFailed = true;
    result.archiveGone = error.fileGone;
  }
  return result;
}

}  // namespace quorvex::archive
