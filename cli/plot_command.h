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
};

// Adds the subcommand "plot" to `app`, filling `options` when it is parsed.
CLI::App* AddPlotCommand(CLI::App& app, PlotOptions& options);

// Draws the plot without a display (Qt's offscreen platform, set here and
// only here, so that the other subcommands never load a platform plugin) and
// writes it as PNG or SVG. Returns the exit status.
int RunPlot(const PlotOptions& options);

}  // namespace quorvex::cli
