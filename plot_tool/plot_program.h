#pragma once

namespace quorvex::plottool {

// Runs quorvex-plot: parses the arguments `quorvex-cli plot` hands it
// ("plot" and the plot's options, PlotProgramArguments), draws the image
// and writes it. Its messages, exit statuses and image are those of
// `quorvex-cli plot`. Returns the exit status.
int Run(int argc, char** argv);

}  // namespace quorvex::plottool
