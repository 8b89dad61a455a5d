// quorvex-preview LOG...: shows the main window with the given logs decoded
// into its store, as after an Open of those logs.
#include <QApplication>
#include <QFile>
#include <cstdio>

#include "app/program.h"
#include "decoder/log_reader.h"
#include "decoder/log_set.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  std::vector<std::string> logs;
  for (int i = 1; i < argc; ++i) logs.emplace_back(argv[i]);
  quorvex::SortLogSet(logs);

  quorvex::Program program;
  program.start();
  quorvex::DecoderState& state = program.state();
  for (const std::string& log : logs) {
    state.currentLogPath = log;
    program.window().setStatusText(QFile::decodeName(log.c_str()));
    const quorvex::LogReadResult result = quorvex::DecodeLogFile(state, log);
    if (!result.opened) std::fprintf(stderr, "%s: %s\n", log.c_str(), result.error.c_str());
    program.window().UpdateAfterLog();
  }
  return application.exec();
}
