#include <QApplication>

#include "app/program.h"

int main(int argc, char* argv[]) {
  // The program takes no command-line arguments; the toolkit gets none either.
  int toolkitArgc = argc > 0 ? 1 : 0;
  QApplication application(toolkitArgc, argv);
  quorvex::Program program;
  program.start();
  return application.exec();
}
