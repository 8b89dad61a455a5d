#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

#include "window/commands/command_views.h"
#include "window/commands/program_state.h"
#include "window/plot/plot_window.h"

namespace quorvex {

// File > Plot…: opens the plot window over the logs of the last Open, or
// brings the open one to the front and decodes the logs of the last Open
// again, as they are now. One plot window at a time; closing it frees its
// records. A click on a record in the plot shows that record in the main
// window when the store holds it.
class PlotCommand : public QObject {
  Q_OBJECT

 public:
  // `logSet` is the set of the last Open, which the plot decodes again.
  PlotCommand(DecoderState& state, const std::vector<std::string>& logSet, PlotView& form);

  void run();
  // The open plot window; null while none is open.
  PlotWindow* window() const { return window_; }
  // Moves the main window's navigator to `position`; false (and a word in
  // the plot's status line) when the store does not hold it.
  bool showRecord(std::uint32_t position);

 private:
  void placeBesideMainWindow();

  DecoderState& state_;
  const std::vector<std::string>& logSet_;
  PlotView& form_;
  QPointer<PlotWindow> window_;
};

}  // namespace quorvex
