#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/tlm_report.h"
#include "window/commands/command_views.h"
#include "window/commands/program_state.h"

namespace quorvex {

// The status line when no log has been decoded in this run.
inline constexpr char kNoInputFile[] = "no input file";

// After an output path, the status line when that file is one of the logs
// (the log decoded last or another of its set); nothing is written then.
inline constexpr char kIsOneOfTheLogs[] = " is one of the logs; it was not overwritten";

// The files a window output is made from, which it must never replace: the
// log decoded last and the logs of the last Open.
std::vector<std::string> InputsOfTheRun(const DecoderState& state,
                                        std::span<const std::string> logSet);

// TLM File > Write CSV File: every record of the store, under a header of
// `captions`, written beside the log decoded last with the extension ".csv".
// Returns the text for the status line.
std::string WriteCsvFile(const DecoderState& state,
                         const std::array<std::string, kParameterCount>& captions,
                         std::string_view decimalSeparator,
                         std::span<const std::string> logSet = {});

// TLM File > Write TLM File: the report of the texts the panel shows, written
// beside the log decoded last with the extension ".tlm". Returns the text for
// the status line.
std::string WriteTlmFile(const DecoderState& state, const ReportPanel& panel,
                         std::span<const std::string> logSet = {});

// The two commands of the menu "TLM File", reporting on the status line.
class ExportCommands {
 public:
  // `logSet` is the set of the last Open: an export never replaces one of its logs.
  ExportCommands(const DecoderState& state, const std::vector<std::string>& logSet,
                 ExportView& view)
      : state_(state), logSet_(logSet), view_(view) {}

  void writeCsvFile();
  void writeTlmFile();

 private:
  void report(const std::string& text, const char* extension);

  const DecoderState& state_;
  const std::vector<std::string>& logSet_;
  ExportView& view_;
};

}  // namespace quorvex
