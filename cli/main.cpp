#include "base/temporary_files.h"
#include "base/termination_signals.h"
#include "cli/cli_app.h"

int main(int argc, char** argv) {
  // An output is written through a temporary file beside it; a signal that
  // ends the tool removes that file rather than leaving it behind.
  quorvex::CleanUpOnTerminationSignals(quorvex::RemoveRegisteredTemporaryFiles);
  return quorvex::cli::Run(argc, argv);
}
