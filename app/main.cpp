#include <QApplication>

#include "app/program.h"
#include "base/temporary_files.h"
#include "base/termination_signals.h"

int main(int argc, char* argv[]) {
  // Exports and captures write through temporary files; a signal that ends
  // the program removes them rather than leaving them beside their targets.
  quorvex::CleanUpOnTerminationSignals(quorvex::RemoveRegisteredTemporaryFiles);
  // The program takes no command-line arguments; the toolkit gets none either.
  int toolkitArgc = argc > 0 ? 1 : 0;
  QApplication application(toolkitArgc, argv);
  quorvex::Program program;
  program.start();
  return application.exec();
}
