#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/store/archive_store.h"
#include "window/commands/command_views.h"
#include "window/commands/program_state.h"
#include "window/plot/plot_window.h"

namespace quorvex {

// File > Plot…: opens the plot window beside the main window, or brings the
// open one to the front. The plot follows the main window: it decodes the
// logs of each Open and drop again, as they are now, reads the range of
// each Open Archive again, and while a reception
// fills the store it shows the store's records as they arrive. One plot
// window at a time; closing it frees its records, and the next one checks
// the parameters that were checked last. A click on a record in the plot
// shows that same record in the main window when the store holds it.
class PlotCommand : public QObject {
  Q_OBJECT

 public:
  // How often at most the plot takes up records that arrived.
  static constexpr int kReceptionInterval = 250;  // milliseconds

  // `logSet` is the set of the last Open, which the plot decodes again.
  PlotCommand(DecoderState& state, const std::vector<std::string>& logSet, PlotView& form);

  void run();
  // The main window decoded a set (Open or a drop): an open plot reloads.
  void followLogSet();
  // The main window loaded the records of an archive's range: an open plot
  // shows every record of that range, beyond the store's limit.
  void followArchive(const std::string& name, const archive::TimeRange& range);
  // A reception emptied the main window's store: an open plot shows the
  // empty store at once.
  void followReception();
  // The reception grew the store: an open plot takes up the new records, at
  // most every kReceptionInterval.
  void followStore();
  // The open plot window; null while none is open.
  PlotWindow* window() const { return window_; }
  // Shows the plot's record at `position` in the main window when the store
  // holds that very record (same place, reception time and values); false,
  // and a word in the plot's status line, when it does not.
  bool showRecord(std::uint32_t position);

 private:
  enum class Source { LogSet, Store, Archive };

  void refresh();
  void showStore();
  void placeOnScreen();
  // Places the window beside the main window, its frame measuring `frame`.
  void placeBesideMainWindow(const QMargins& frame);
  // Keeps the window's place for the next one, in the user's settings.
  void rememberPlace() const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  DecoderState& state_;
  const std::vector<std::string>& logSet_;
  PlotView& form_;
  QPointer<PlotWindow> window_;
  // The frame the window was placed beside the main window with, until the
  // window manager's own frame is known; nothing for a remembered place.
  std::optional<QMargins> placedFrame_;
  QSize wantedSize_;  // of the window as made, inside its frame
  Source source_ = Source::LogSet;
  std::string archive_;
  archive::TimeRange archiveRange_;
  QTimer storeTimer_;
  // The parameters of the last plot window, for the next one; until one
  // was open, those remembered from the last run.
  std::optional<std::vector<int>> chosenParameters_;
};

}  // namespace quorvex
