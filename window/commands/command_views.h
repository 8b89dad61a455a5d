#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "analysis/limits.h"
#include "decoder/parameter_catalogue.h"
#include "outputs/tlm_report.h"

class QAction;
class QWidget;

namespace quorvex {

// The small parts of the main window that the commands use. Each command
// sees only its own view, so a test can drive it with a few lines of fake
// instead of a whole window.

// One text of the status line. Most texts are a path followed by what became
// of it, some have words before the path too; the line shortens the path,
// then the end of the outcome's reason, never the words, and shows the whole
// text, with `details` below it, as its tooltip.
struct StatusMessage {
  StatusMessage() = default;
  StatusMessage(QString path, QString outcome, QString details = {}, QString lead = {})
      : path(std::move(path)),
        outcome(std::move(outcome)),
        details(std::move(details)),
        lead(std::move(lead)) {}

  QString path;
  QString outcome;
  QString details;  // further lines of the tooltip; "" for none
  QString lead;     // the words before the path; "" for none

  QString text() const { return lead + path + outcome; }
};

class StatusView {
 public:
  virtual ~StatusView() = default;
  virtual void showStatus(const StatusMessage& message) = 0;
  // The window that modal dialogs belong to.
  virtual QWidget* dialogParent() = 0;
};

// File > Open.
class OpenView : public StatusView {
 public:
  virtual void SetParameterCaptions() = 0;
  virtual void clearValueBoxes() = 0;
  // Navigator range, parameter 5 selected and charted, the record shown.
  virtual void UpdateAfterLog() = 0;
  // The wait cursor while a log is decoded.
  virtual void setBusy(bool busy) = 0;
  // How much of the log set has been read, from 0 to 100 percent, while a
  // load runs, with a way for the user to cancel it; -1 once it has ended.
  virtual void showLoadProgress(int percent) = 0;
};

// TLM File > Write CSV File and Write TLM File.
class ExportView : public StatusView {
 public:
  virtual std::array<std::string, kParameterCount> captions() const = 0;
  // The panel's texts as the report writes them: captions, value texts
  // exactly as shown, units.
  virtual ReportPanel reportPanel() const = 0;
  virtual std::string decimalSeparator() const = 0;
};

// The capture button "S".
class CaptureView : public StatusView {
 public:
  // Hides the check box "B" and the capture button for the picture, and
  // shows them again as they were.
  virtual void hideCaptureControls() = 0;
  virtual void restoreCaptureControls() = 0;
  // The client area as it shows now, one image pixel per window pixel.
  virtual QImage copyClientArea() = 0;
};

// File > Plot…: the plot window stands beside the main window and moves its
// navigator to a record clicked in the plot.
class PlotView {
 public:
  virtual ~PlotView() = default;
  // The main window: the plot window's parent, icon and neighbour.
  virtual QWidget* dialogParent() = 0;
  // The operator's limits, which band the plot too.
  virtual const LimitTable& limits() const = 0;
  // Moves the navigator to `position`, which shows that record.
  virtual void moveNavigatorTo(int position) = 0;
};

// File > "Receive from TNC…": the receiver fills the window as records arrive.
class ReceptionView {
 public:
  virtual ~ReceptionView() = default;
  // The window that the receive dialog belongs to.
  virtual QWidget* dialogParent() = 0;
  virtual void setStatusText(const QString& text) = 0;
  virtual void showStatus(const StatusMessage& message) = 0;
  virtual void SetParameterCaptions() = 0;
  virtual void clearValueBoxes() = 0;
  // The navigator and the record line show the emptied store ("#1 / 0", no
  // reception time) until the first record arrives.
  virtual void showEmptiedStore() = 0;
  // The parameter of a fresh store selected, charted and its option checked,
  // as after a load.
  virtual void selectParameterAfterLoad() = 0;
  // File > Open, which the receiver turns off while frames arrive.
  virtual QAction* openAction() const = 0;
  // Whether logs dropped on the window are taken.
  virtual bool acceptsDroppedLogs() const = 0;
  virtual void setAcceptsDroppedLogs(bool accepted) = 0;
  // The navigator follows a store grown to `count` records: on the last
  // record it moves to the newest, stepped back it stays.
  virtual void followGrownStore(std::int32_t count) = 0;
  virtual void DrawParameterChart(int parameter) = 0;
  // The chart's drawing area, whose paint events end a drawing.
  virtual QWidget* chartViewport() const = 0;
};

}  // namespace quorvex
