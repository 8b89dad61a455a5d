#include "window/plot/plot_command.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "analysis/plot_data.h"
#include "analysis/utc_time.h"
#include "window/commands/user_settings.h"
#include "window/plot/plot_placement.h"

namespace quorvex {

PlotCommand::PlotCommand(DecoderState& state, const std::vector<std::string>& logSet,
                         PlotView& form)
    : state_(state), logSet_(logSet), form_(form) {
  storeTimer_.setSingleShot(true);
  connect(&storeTimer_, &QTimer::timeout, this, &PlotCommand::showStore);
  // Exit ends the program without closing the plot window first.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &PlotCommand::rememberPlace);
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
    window_->installEventFilter(this);
    wantedSize_ = window_->size();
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

namespace {

// The remembered place of the plot window: its frame and the size inside it.
constexpr char kFrameKey[] = "plot/frame";
constexpr char kSizeKey[] = "plot/size";

// The least plot window worth placing beside the main window, inside its
// frame, unless its controls need more; a smaller screen gets a plot as
// large as its area.
constexpr QSize kLeastPlot(480, 360);  // pixels

// The window manager's frame is not known before the window shows.
constexpr QMargins kEstimatedFrame(8, 32, 8, 8);  // pixels: borders and a title bar

}  // namespace

// Where the operator put the plot window last, while that still lies on the
// screens; else beside the main window where the screen has room, so that a
// click in the plot and the record it shows can be seen together, else where
// it covers the least of the main window. Never larger than the screen's
// free area, nor reaching out of it.
void PlotCommand::placeOnScreen() {
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
  const QSettings settings = UserSettings();
  const QRect frame = settings.value(kFrameKey).toRect();
  const QSize size = settings.value(kSizeKey).toSize();
  if (size.isValid() && LiesOnScreens(frame, areas)) {
    window_->resize(size);
    window_->move(frame.topLeft());
    placedFrame_ = {};
    return;
  }
  placeBesideMainWindow(kEstimatedFrame);
}

void PlotCommand::placeBesideMainWindow(const QMargins& frame) {
  QWidget* main = form_.dialogParent();
  const QScreen* screen = main->screen();
  if (screen == nullptr) return;
  const QSize border(frame.left() + frame.right(), frame.top() + frame.bottom());
  const QSize least = kLeastPlot.expandedTo(window_->minimumSizeHint());
  const QRect place = PlotWindowPlace(screen->availableGeometry(), main->frameGeometry(),
                                      wantedSize_ + border, least + border);
  window_->resize(place.size() - border);
  window_->move(place.topLeft());
  placedFrame_ = frame;
}

void PlotCommand::rememberPlace() const {
  if (window_ == nullptr) return;
  QSettings settings = UserSettings();
  settings.setValue(kFrameKey, window_->frameGeometry());
  settings.setValue(kSizeKey, window_->size());
}

bool PlotCommand::eventFilter(QObject* watched, QEvent* event) {
  // Only these events are the window's own business here. The type is asked
  // first: while the window is destroyed, its children's removal passes this
  // filter too, and comparing with window_ then would take the half-destroyed
  // widget for a PlotWindow.
  const QEvent::Type type = event->type();
  const bool placing = type == QEvent::Close || type == QEvent::Move || type == QEvent::Show;
  if (placing && watched == window_) {
    if (event->type() == QEvent::Close) rememberPlace();
    // Once the window manager has framed the window, a frame other than the
    // estimated one places it again with its own.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Show) && window_->isVisible() &&
        placedFrame_) {
      const QRect outer = window_->frameGeometry();
      const QRect inner = window_->geometry();
      const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                           outer.right() - inner.right(), outer.bottom() - inner.bottom());
      if (outer != inner) {
        const QMargins estimated = *placedFrame_;
        placedFrame_ = {};
        if (frame != estimated) placeBesideMainWindow(frame);
        placedFrame_ = {};
      }
    }
  }
  return QObject::eventFilter(watched, event);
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
