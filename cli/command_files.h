#pragma once

#include <span>
#include <string>
#include <string_view>

#include "analysis/limits.h"
#include "outputs/output_file.h"

namespace quorvex::cli {

// The files every subcommand reads and writes besides its logs go through
// these routines, so that each command checks them alike and says so in the
// same words: an output is never one of the inputs, a failed run keeps the
// old output, a limits file is a small regular file, and every name in a
// message is shown with its control bytes escaped.

// "quorvex-cli: " and the message on standard error, on a line of its own.
void Complain(std::string_view message);

// A path as a message shows it: control bytes and stray bytes as \xNN.
std::string Shown(std::string_view path);

// Whether `-o` names standard output ("" or "-").
bool WritesToStandardOutput(const std::string& path);

// Opens the output of a run that reads `inputs`: standard output, or the
// file `path` (OutputFile). False after saying why it cannot be written,
// also when it is one of the inputs. `inputKind` is what messages call an
// input: "log", or "archive" for a run that reads one.
bool OpenOutput(OutputFile& out, const std::string& path, std::span<const std::string> inputs,
                std::string_view inputKind = "log");

// Puts the output in place after a run whose decoding ended with
// `decodeStatus`: after a log (or archive, `inputKind`) that could not be
// read, a file output is dropped and an existing file stays as it was, so a
// partial result never replaces a whole one. Returns the exit status.
int FinishOutput(OutputFile& out, const std::string& path, int decodeStatus,
                 std::string_view inputKind = "log");

// Reads the limits file given with --limits ("" for none); false after
// saying why it cannot be used (missing, not a regular file, unreadable).
// Lines that cannot be used are reported and ignored.
bool LoadLimits(const std::string& path, LimitsReadResult& limits);

}  // namespace quorvex::cli
