/*
 * Gives every subcommand one way to report problems and to handle files besides its logs. A run
 * calls OpenOutput before decoding, so a bad output is refused first, and FinishOutput afterwards
 * with the decode status, which decides whether the output is committed or dropped. LoadLimits
 * reads --limits. Each message goes through Complain, with paths passed through Shown.
 */
#include "cli/command_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli_app.h"
#include "decoder/visible_text.h"

namespace quorvex::cli {

void Complain(std::string_view message) {
  std::string line = "quorvex-cli: ";
  line.append(message);
  line.push_back('\n');
  // The prefix, message and newline are built first and handed to a single fwrite.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Shown(std::string_view path) {
  return VisibleText(path);
}

bool WritesToStandardOutput(const std::string& path) {
  return path.empty() || path == "-";
}

bool OpenOutput(OutputFile& out, const std::string& path, std::span<const std::string> inputs,
                std::string_view inputKind) {
  if (WritesToStandardOutput(path)) {
    out.attach(STDOUT_FILENO);
    return true;
  }
  if (out.open(path, inputs)) return true;
  if (const std::string* input = out.refusedInput())
    Complain("the output " + Shown(path) + " is the " + std::string(inputKind) + " " +
             Shown(*input) + "; it was not overwritten");
  else
    Complain("cannot write " + Shown(path) + ": " + out.error());
  return false;
}

int FinishOutput(OutputFile& out, const std::string& path, int decodeStatus,
                 std::string_view inputKind) {
  // A direct output, such as standard output, has nothing to hold back, so it falls through to
  // commit. Example: an unreadable log with an existing out.csv gives "out.csv left as it was: a
  // log could not be read" and status 1.
  if (decodeStatus != kExitOk && !out.writesDirectly()) {
    const bool existed = out.replacesExistingFile();
    out.discard();
    Complain(Shown(path) + (existed ? " left as it was" : " not written") + ": " +
             (inputKind == "log" ? std::string("a log") : "the " + std::string(inputKind)) +
             " could not be read");
    return kExitFailure;
  }
  // Returns the decode status unchanged, so a failed log still yields 1 when the output wrote
  // directly.
  if (out.commit()) return decodeStatus;
  Complain("cannot write " +
           (WritesToStandardOutput(path) ? std::string("standard output") : Shown(path)) + ": " +
           out.error());
  return kExitFailure;
}

bool LoadLimits(const std::string& path, LimitsReadResult& limits) {
  if (path.empty()) return true;
  limits = ReadLimitsFile(path);
  if (!limits.found) {
    // A missing file is reported with ENOENT's text, since the result carries only `found`.
    Complain("cannot open " + Shown(path) + ": " + std::strerror(ENOENT));
    return false;
  }
  if (!limits.error.empty()) {
    Complain("cannot read " + Shown(path) + ": " + limits.error);
    return false;
  }
  const std::string problems = LimitProblemsText(limits, path);
  // Unusable lines are only reported and still return true.
  if (!problems.empty()) Complain(problems);
  return true;
}

}  // namespace quorvex::cli
