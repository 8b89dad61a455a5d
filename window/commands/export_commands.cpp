#include "window/commands/export_commands.h"

#include <QFile>

#include "outputs/csv_writer.h"
#include "outputs/export_path.h"
#include "outputs/output_file.h"

namespace quorvex {
namespace {

// Writes `fill`'s bytes to `path` through a file that replaces an existing
// one only when everything was written; returns the status line text. A log
// named like its own export (pass.csv) is never written over.
template <typename Fill>
std::string WriteExport(const DecoderState& state, std::span<const std::string> logSet,
                        const std::string& path, Fill fill) {
  const std::vector<std::string> inputs = InputsOfTheRun(state, logSet);
  OutputFile out;
  if (out.open(path, inputs)) {
    fill(out);
    if (out.commit()) return path + " has been written";
  } else if (out.refusedInput() != nullptr) {
    return path + kIsOneOfTheLogs;
  }
  return path + " could not be written: " + out.error();
}

}  // namespace

std::vector<std::string> InputsOfTheRun(const DecoderState& state,
                                        std::span<const std::string> logSet) {
  std::vector<std::string> inputs(logSet.begin(), logSet.end());
  if (!state.currentLogPath.empty()) inputs.push_back(state.currentLogPath);
  return inputs;
}

std::string WriteCsvFile(const DecoderState& state,
                         const std::array<std::string, kParameterCount>& captions,
                         std::string_view decimalSeparator, std::span<const std::string> logSet) {
  if (state.currentLogPath.empty()) return kNoInputFile;
  return WriteExport(state, logSet, ExportPath(state.currentLogPath, ".csv"), [&](ByteOutput& out) {
    // The header comes from the panel, so the writer's own is not written.
    out.write(CsvWriter::headerLine(captions));
    CsvWriter writer(out, CsvOptions{std::string(decimalSeparator)});
    for (std::int32_t n = 1; n <= state.records.recordCount(); ++n)
      writer.write(state.records.at(n));
    writer.finish();
  });
}

std::string WriteTlmFile(const DecoderState& state, const ReportPanel& panel,
                         std::span<const std::string> logSet) {
  if (state.currentLogPath.empty()) return kNoInputFile;
  return WriteExport(state, logSet, ExportPath(state.currentLogPath, ".tlm"),
                     [&](ByteOutput& out) { out.write(TlmReportText(panel)); });
}

void ExportCommands::writeCsvFile() {
  report(WriteCsvFile(state_, view_.captions(), view_.decimalSeparator(), logSet_), ".csv");
}

void ExportCommands::writeTlmFile() {
  report(WriteTlmFile(state_, view_.reportPanel(), logSet_), ".tlm");
}

// The status line elides the export's path, never what became of it.
void ExportCommands::report(const std::string& text, const char* extension) {
  const std::string path =
      state_.currentLogPath.empty() ? std::string() : ExportPath(state_.currentLogPath, extension);
  const auto shown = [](const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
  };
  if (!path.empty() && text.starts_with(path))
    view_.showStatus({shown(path), shown(text.substr(path.size())), {}});
  else
    view_.showStatus({{}, shown(text), {}});
}

}  // namespace quorvex
