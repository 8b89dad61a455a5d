#include "window/plot/plot_command.h"

#include <QScreen>
#include <algorithm>

#include "analysis/plot_data.h"
#include "analysis/utc_time.h"

namespace quorvex {

PlotCommand::PlotCommand(DecoderState& state, const std::vector<std::string>& logSet,
                         PlotView& form)
    : state_(state), logSet_(logSet), form_(form) {
  storeTimer_.setSingleShot(true);
  connect(&storeTimer_, &QTimer::timeout, this, &PlotCommand::showStore);
}

void PlotCommand::run() {
  if (window_ == nullptr) {
    // A window of its own beside the main one; it goes with the main window.
    window_ = new PlotWindow(form_.dialogParent());
    window_->setAttribute(Qt::WA_DeleteOnClose);
    window_->setWindowIcon(form_.dialogParent()->windowIcon());
    window_->setLimits(&form_.limits());
    window_->setChosenParameters(chosenParameters_ ? *chosenParameters_
                                                   : RememberedPlotParameters());
    connect(window_, &PlotWindow::recordClicked, this, &PlotCommand::showRecord);
    connect(window_, &PlotWindow::chosenParametersChanged, this,
            [this](const std::vector<int>& parameters) {
              chosenParameters_ = parameters;
              RememberPlotParameters(parameters);
            });
    placeOnScreen();
  }
  window_->show();
  // The records are taken again as they are now: the logs of the same set
  // may have grown since.
  refresh();
  window_->raise();
  window_->activateWindow();
}

void PlotCommand::followLogSet() {
  source_ = Source::LogSet;
  storeTimer_.stop();
  if (window_ != nullptr) refresh();
}

void PlotCommand::followArchive(const std::string& name, const archive::TimeRange& range) {
  source_ = Source::Archive;
  archive_ = name;
  archiveRange_ = range;
  storeTimer_.stop();
  if (window_ != nullptr) refresh();
}

void PlotCommand::followReception() {
  source_ = Source::Store;
  storeTimer_.stop();
  showStore();
}

void PlotCommand::followStore() {
  source_ = Source::Store;
  // Records that arrive are taken up in batches, so that a fast TNC does not
  // redraw the plot for every frame.
  if (window_ != nullptr && !storeTimer_.isActive()) storeTimer_.start(kReceptionInterval);
}

void PlotCommand::refresh() {
  storeTimer_.stop();
  if (source_ == Source::Store)
    showStore();
  else if (source_ == Source::Archive)
    window_->loadArchive(archive_, archiveRange_);
  else
    window_->load(logSet_);
}

void PlotCommand::showStore() {
  if (window_ != nullptr) window_->showStore(state_.records, state_.currentLogPath);
}

// Beside the main window where the screen has room, so that a click in the
// plot and the record it shows can be seen together; never larger than the
// screen's free area, nor reaching out of it.
void PlotCommand::placeOnScreen() {
  const QScreen* screen = form_.dialogParent()->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  // The window manager's frame is not known before the window shows.
  constexpr int kFrameWidth = 2 * 8;    // pixels
  constexpr int kFrameHeight = 8 + 32;  // pixels: a border and a title bar
  const QSize frame(kFrameWidth, kFrameHeight);
  window_->resize(
      window_->size().boundedTo(room.size() - frame).expandedTo(window_->minimumSizeHint()));
  const QRect main = form_.dialogParent()->frameGeometry();
  const QSize size = window_->size() + frame;
  constexpr int kSpacing = 8;  // pixels
  int x = room.left();
  if (main.right() + kSpacing + size.width() <= room.right())
    x = main.right() + kSpacing;
  else if (main.left() - kSpacing - size.width() >= room.left())
    x = main.left() - kSpacing - size.width();
  const int y =
      std::clamp(main.top(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height()));
  window_->move(x, y);
}

bool PlotCommand::showRecord(std::uint32_t position) {
  if (window_ == nullptr) return false;
  const std::optional<PlotRecord> record = window_->recordAt(position);
  if (!record) return false;
  // The same record stands at the same place of the store, with the same
  // reception time and the same values of the parameters the plot holds; a
  // record of another set never passes for it.
  bool held = position <= static_cast<std::uint32_t>(state_.records.recordCount());
  if (held) {
    const TelemetryRecord& stored = state_.records.at(static_cast<std::int32_t>(position));
    const std::optional<double> time = ReceptionSeconds(stored.rxTime);
    held = time && *time == record->time;
    for (int parameter = 0; held && parameter < kParameterCount; ++parameter) {
      const auto index = static_cast<std::size_t>(parameter);
      held = !record->parameters.test(index) ||
             static_cast<float>(stored.values[index]) == record->values[index];
    }
  }
  if (!held) {
    window_->setStatusText(QString("The record of %1 UTC is not in the main window")
                               .arg(QString::fromStdString(FormatUtc(record->time, 3))));
    return false;
  }
  form_.moveNavigatorTo(static_cast<int>(position));
  return true;
}

}  // namespace quorvex
