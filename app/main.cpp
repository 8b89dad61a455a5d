#include <QApplication>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "base/temporary_files.h"
#include "base/termination_signals.h"
#include "decoder/visible_text.h"

namespace {

// What --help prints; the manual page is made from it.
constexpr char kHelp[] =
    "Shows the housekeeping telemetry of Quorvex ground-station logs (.kss).\n"
    "The logs given are opened as File > Open opens a chosen set: decoded in\n"
    "path order without regard to letter case, names that are no regular file\n"
    "skipped and named on the status line.\n"
    "Usage: quorvex-decoder [OPTIONS] [LOG...]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "  --                          Take every later argument as a log\n"
    "\n"
    "Files:\n"
    "  conf.ini and limits.ini are read from the program's folder when it holds\n"
    "  a conf.ini (a copied or portable install); otherwise each from the first\n"
    "  folder that holds it: $XDG_CONFIG_HOME/quorvex (by default\n"
    "  ~/.config/quorvex), then quorvex in each folder of $XDG_CONFIG_DIRS (by\n"
    "  default /etc/xdg/quorvex). Captures are saved where conf.ini's IMAGE_PATH\n"
    "  says, by default in the program's folder or, installed, in the user's\n"
    "  pictures folder (XDG_PICTURES_DIR, by default ~/Pictures). quorvex-cli\n"
    "  reads neither file: its limits are those of --limits alone. An example\n"
    "  limits.ini with its rules:\n"
    "  " QUORVEX_DOC_INSTALL_DIR "/examples/limits.ini\n";

// The project's version (CMake's PROJECT_VERSION), as the package tells it.
constexpr char kVersion[] = "quorvex-decoder " QUORVEX_VERSION "\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Exports and captures write through temporary files; a signal that ends
  // the program removes them rather than leaving them beside their targets.
  quorvex::CleanUpOnTerminationSignals(quorvex::RemoveRegisteredTemporaryFiles);
  // The arguments are the program's own: the help, the version, and logs to
  // open. They are read before any window exists, so --help needs no display.
  std::vector<std::string> logs;
  bool onlyLogs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (onlyLogs || !argument.starts_with('-') || argument == "-") {
      logs.emplace_back(argument);
    } else if (argument == "--") {
      onlyLogs = true;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (argument == "--version") {
      std::fputs(kVersion, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quorvex-decoder: unknown option %s\n\n%s",
                   quorvex::VisibleText(argument).c_str(), kHelp);
      return 2;
    }
  }
  // The toolkit gets none of them.
  int toolkitArgc = argc > 0 ? 1 : 0;
  QApplication application(toolkitArgc, argv);
  quorvex::Program program;
  program.start(std::move(logs));
  return application.exec();
}
