#include "cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/program_parts.h"
#include "cli/archive_command.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/time_option.h"

namespace quorvex::cli {

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions& options) {
  CLI::App* plot = app.add_subcommand(
      "plot", "Draw parameters against reception time (UTC) into a PNG or SVG image");
  plot->add_option("--param", options.parameters,
                   "Caption of a parameter to draw (repeat for more); parameters of one unit "
                   "share a panel")
      ->required();
  AddTimeOption(plot, "--from", options.from, "Start of the time range");
  AddTimeOption(plot, "--to", options.to, "End of the time range");
  plot->add_option("--size", options.size, "Image size in pixels, WIDTHxHEIGHT")
      ->capture_default_str();
  plot->add_option("--limits", options.limits, "Limits file (limits.ini) drawn as bands");
  plot->add_option("-o,--output", options.output,
                   "The image to write; its name ends in .png or .svg")
      ->required();
  plot->add_option("--archive", options.archive,
                   "Draw the telemetry records of this archive instead of logs")
      ->check(ArchiveNameCheck());
  plot->add_option("LOG", options.logs, "Log files (.kss), decoded in path order");
  plot->callback([&options] {
    if (options.logs.empty() == options.archive.empty())
      throw CLI::ValidationError("give either logs or --archive");
  });
  return plot;
}

std::vector<std::string> PlotProgramArguments(const PlotOptions& options) {
  std::vector<std::string> arguments{"plot"};
  for (const std::string& caption : options.parameters) arguments.push_back("--param=" + caption);
  if (!options.from.empty()) arguments.push_back("--from=" + options.from);
  if (!options.to.empty()) arguments.push_back("--to=" + options.to);
  arguments.push_back("--size=" + options.size);
  if (!options.limits.empty()) arguments.push_back("--limits=" + options.limits);
  arguments.push_back("--output=" + options.output);
  if (!options.archive.empty()) arguments.push_back("--archive=" + options.archive);
  arguments.push_back("--");
  arguments.insert(arguments.end(), options.logs.begin(), options.logs.end());
  return arguments;
}

std::vector<std::string> PlotProgramCandidates() {
  return ProgramPartCandidates(kPlotProgram, QUORVEX_PLOT_INSTALL_DIR);
}

int RunPlot(const PlotOptions& options) {
  std::vector<std::string> arguments = PlotProgramArguments(options);
  arguments.insert(arguments.begin(), kPlotProgram);
  // The program is started directly, without a shell, with the argument
  // vector; it takes this process's place, so a signal that ends the
  // command ends the drawing, which removes its unfinished image itself.
  const ProgramPartFailure failure =
      ExecProgramPart(kPlotProgram, QUORVEX_PLOT_INSTALL_DIR, std::move(arguments));
  if (!failure.path.empty()) {
    Complain("cannot start " + Shown(failure.path) + ": " + std::strerror(failure.error));
    return kExitFailure;
  }
  Complain(std::string("plot draws its images with the program ") + kPlotProgram +
           ", which is not installed; install the package \"" + kPlotPackage + "\" for it");
  return kExitFailure;
}

}  // namespace quorvex::cli
