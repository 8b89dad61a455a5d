#include "base/temporary_files.h"
#include "base/termination_signals.h"
#include "plot_tool/plot_program.h"

int main(int argc, char** argv) {
  // The image is written through a temporary file beside it; a signal that
  // ends the drawing removes that file rather than leaving it behind.
  quorvex::CleanUpOnTerminationSignals(quorvex::RemoveRegisteredTemporaryFiles);
  return quorvex::plottool::Run(argc, argv);
}
