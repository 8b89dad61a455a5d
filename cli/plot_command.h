#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quorvex::cli {

struct PlotOptions {
  std::vector<std::string> parameters;  // captions
  std::string from;                     // UTC texts; "" for the whole set
  std::string to;
  std::string size = "1200x800";
  std::string limits;  // limits file; "" for none
  std::string output;
  std::vector<std::string> logs;
  std::string archive;  // the mission archive to draw instead of logs; "" for none
};

// The program that draws the images of `quorvex-cli plot` (with Qt Gui and
// Svg, which the command line itself does not load), and the package that
// brings it.
inline constexpr const char* kPlotProgram = "quorvex-plot";
inline constexpr const char* kPlotPackage = "quorvex";

// Adds the subcommand "plot" to `app`, filling `options` when it is parsed.
CLI::App* AddPlotCommand(CLI::App& app, PlotOptions& options);

// The arguments after the program's name that make the plot program parse
// exactly `options`: "plot", each option as --name=value, and the logs after
// "--", so that no value is taken for an option.
std::vector<std::string> PlotProgramArguments(const PlotOptions& options);

// Where the plot program is looked for: beside the running program, then in
// its install folder. Paths that do not name a file are left in.
std::vector<std::string> PlotProgramCandidates();

// Replaces this process by the plot program, handing it `options`, so that
// the image, its messages and exit status and the signals that end it are
// the plot program's. Returns only when no plot program could be started,
// after saying so and naming the package that brings it: the exit status.
int RunPlot(const PlotOptions& options);

}  // namespace quorvex::cli
