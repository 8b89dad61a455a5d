/*
 * Opens the plot window from the File menu action and moves the main window's navigator to a
 * record clicked in the plot. run creates the window once, child of the form, and reloads it only
 * when the open log set changed.
 */
#include "window/plot_command.h"

#include <QAction>
#include <QScrollBar>

#include "window/form1.h"
#include "window/plot_window.h"

namespace quorvex {

PlotCommand::PlotCommand(DecoderState& state, Form1& form)
    : QObject(&form), state_(state), form_(form) {
  action_ = new QAction("Plot…", this);
  action_->setObjectName("MenuFilePlot");
  connect(action_, &QAction::triggered, this, &PlotCommand::run);
}

void PlotCommand::run() {
  const std::vector<std::string>& logSet = form_.openCommand().logSet();
  if (window_ == nullptr) {
    // A window of its own beside the main one; it goes with the main window.
    window_ = new PlotWindow(&form_);
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->setWindowIcon(form_.windowIcon());
    window_->setLimits(&form_.limits());
    connect(window_, &PlotWindow::recordClicked, this, &PlotCommand::showRecord);
    window_->show();
    window_->load(logSet);
  } else {
    window_->show();
    // Comparing the sets avoids decoding every log again when a shown window is merely brought
    // forward.
    if (window_->logSet() != logSet) window_->load(logSet);
  }
  window_->raise();
  window_->activateWindow();
}

bool PlotCommand::showRecord(std::uint32_t position) {
  const std::int32_t count = state_.records.recordCount();
  // Positions count from 1, so 0 and anything past recordCount are refused; with 500 records, 501
  // leaves the navigator untouched.
  if (position < 1 || position > static_cast<std::uint32_t>(count)) {
    if (window_ != nullptr)
      window_->setStatusText(QString("Record %1 is not in the main window, which holds %2 records")
                                 .arg(position)
                                 .arg(count));
    return false;
  }
  // The navigator takes the 1-based position unchanged.
  form_.navigator()->setValue(static_cast<int>(position));
  return true;
}

}  // namespace quorvex
