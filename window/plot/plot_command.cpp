#include "window/plot/plot_command.h"

#include <QScreen>

#include "window/plot/plot_window.h"

namespace quorvex {

PlotCommand::PlotCommand(DecoderState& state, const std::vector<std::string>& logSet,
                         PlotView& form)
    : state_(state), logSet_(logSet), form_(form) {}

void PlotCommand::run() {
  if (window_ == nullptr) {
    // A window of its own beside the main one; it goes with the main window.
    window_ = new PlotWindow(form_.dialogParent());
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->setWindowIcon(form_.dialogParent()->windowIcon());
    window_->setLimits(&form_.limits());
    connect(window_, &PlotWindow::recordClicked, this, &PlotCommand::showRecord);
    placeBesideMainWindow();
    window_->show();
    window_->load(logSet_);
  } else {
    // The logs are read again as they are now: another set may have been
    // opened since, or the logs of the same set may have grown.
    window_->show();
    window_->load(logSet_);
  }
  window_->raise();
  window_->activateWindow();
}

// Beside the main window where the screen has room, so that a click in the
// plot and the record it shows can be seen together.
void PlotCommand::placeBesideMainWindow() {
  const QScreen* screen = form_.dialogParent()->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  const QRect main = form_.dialogParent()->frameGeometry();
  const QSize size = window_->size();
  constexpr int kSpacing = 8;  // pixels
  if (main.right() + kSpacing + size.width() <= room.right())
    window_->move(main.right() + kSpacing, main.top());
  else if (main.left() - kSpacing - size.width() >= room.left())
    window_->move(main.left() - kSpacing - size.width(), main.top());
}

bool PlotCommand::showRecord(std::uint32_t position) {
  const std::int32_t count = state_.records.recordCount();
  if (position < 1 || position > static_cast<std::uint32_t>(count)) {
    if (window_ != nullptr)
      window_->setStatusText(QString("Record %1 is not in the main window, which holds %2 records")
                                 .arg(position)
                                 .arg(count));
    return false;
  }
  form_.moveNavigatorTo(static_cast<int>(position));
  return true;
}

}  // namespace quorvex
