#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/plot_data.h"
#include "decoder/log_reader.h"

namespace quorvex {

// A log that could not be read in full.
struct PlotLoadFailure {
  std::string path;
  bool opened = false;
  std::string error;
};

// Decodes a log set into plot columns without the store's limit: the logs in
// the Open command's order, the reception time carried from log to log,
// every record kept, with the values of the parameters `columns` hold. A
// large log is decoded in two halves at once. `beforeLog` is called with
// each path before it is decoded. The columns are finished when this
// returns.
std::vector<PlotLoadFailure> LoadPlotColumns(
    std::vector<std::string> paths, PlotColumns& columns,
    const std::function<void(const std::string& path)>& beforeLog = {});

}  // namespace quorvex
