#pragma once

#include <array>
#include <string>
#include <string_view>

#include "window/program_state.h"
#include "outputs/tlm_report.h"

namespace quorvex {

// The status line when no log has been decoded in this run.
inline constexpr char kNoInputFile[] = "no input file";

// TLM File > Write CSV File: every record of the store, under a header of
// `captions`, written beside the log decoded last with the extension ".csv".
// Returns the text for the status line.
std::string WriteCsvFile(const DecoderState& state,
                         const std::array<std::string, kParameterCount>& captions,
                         std::string_view decimalSeparator);

// TLM File > Write TLM File: the report of the texts the panel shows, written
// beside the log decoded last with the extension ".tlm". Returns the text for
// the status line.
std::string WriteTlmFile(const DecoderState& state, const ReportPanel& panel);

}  // namespace quorvex
