#pragma once

#include <QMainWindow>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/limits.h"
#include "window/commands/command_views.h"
#include "window/commands/program_state.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QScrollArea;
class QScrollBar;

namespace quorvex {

class ChartFrame;
class ParameterPanel;

// The main window: the parameter panel, the record line, the chart frame and
// the bottom line with the capture button, the status line and the record
// navigator, under a menu bar. The rules it follows live in plain functions
// (record_texts.h, chart_plan.h, status_text.h); the window fills its
// controls from them. Its commands live apart (main_commands.h) and reach
// it through the views it offers.
class Form1 : public QMainWindow,
              public OpenView,
              public ExportView,
              public CaptureView,
              public PlotView,
              public ReceptionView {
  Q_OBJECT

 public:
  // The parameter selected and charted after every decoded log.
  static constexpr int kParameterAfterLoad = 5;  // "Boost3 Volt"

  explicit Form1(DecoderState& state, QWidget* parent = nullptr);

  // Writes the catalogue's captions and units into the panel.
  void SetParameterCaptions() override;
  // Makes `index` (0 to 40) the charted parameter: chart frame caption,
  // highlighted value box, chart.
  void SelectParameter(int index);
  // Draws `parameter` over every record of the store, as bars or a line as
  // the check box "B" says.
  void DrawParameterChart(int parameter) override;
  // Fills the panel and the record line from the record at `position`; a
  // position outside the store leaves them as they are.
  void ShowRecord(int position);
  // The navigator's change handling: position text, then the record.
  void NavigatorChanged();
  void UpdateAfterLog() override;
  // Empties the 41 value boxes, in index order.
  void clearValueBoxes() override;
  void setBusy(bool busy) override;
  // While a load runs, its progress bar and Cancel button stand at the right
  // end of the status line, which gives them room; Esc cancels too.
  void showLoadProgress(int percent) override;

  // The views of the commands.
  void showStatus(const StatusMessage& message) override;
  QWidget* dialogParent() override { return this; }
  std::array<std::string, kParameterCount> captions() const override;
  ReportPanel reportPanel() const override;
  std::string decimalSeparator() const override;
  void hideCaptureControls() override;
  void restoreCaptureControls() override;
  QImage copyClientArea() override;
  void moveNavigatorTo(int position) override;
  void selectParameterAfterLoad() override;
  bool acceptsDroppedLogs() const override { return acceptDrops(); }
  void setAcceptsDroppedLogs(bool accepted) override { setAcceptDrops(accepted); }
  void followGrownStore(std::int32_t count) override;
  void showEmptiedStore() override;
  QWidget* chartViewport() const override;

  // The operator's limits, which colour the value boxes of the record on
  // show and the plot's bands.
  void setLimits(const LimitTable& limits);
  const LimitTable& limits() const override { return limits_; }

  void setCaptureButtonShown(bool shown);
  // The whole text of the status line; the line itself may show its path
  // elided.
  QString statusText() const { return statusText_; }
  void setStatusText(const QString& text) override { showStatus({{}, text, {}}); }
  // The width the status line has for its text, in pixels.
  int statusTextRoom() const;
  // Places the window in the middle of the available area of its screen,
  // once its size is known, fitted to the area first.
  void placeOnScreen();
  // Sizes the window to show its whole client area where it fits on
  // `available`; where it does not, the window takes as much of the area as
  // it may and the client area, as designed, is scrolled in it.
  void fitToArea(const QRect& available);

  ParameterPanel* panel() const { return panel_; }
  ChartFrame* chartFrame() const { return chartFrame_; }
  QScrollBar* navigator() const { return navigator_; }
  QLineEdit* statusLine() const { return statusLine_; }
  QMenu* fileMenu() const { return fileMenu_; }
  QAction* openAction() const override { return openAction_; }
  QAction* openArchiveAction() const { return openArchiveAction_; }
  QAction* plotAction() const { return plotAction_; }
  QAction* receiveAction() const { return receiveAction_; }
  QAction* stopReceivingAction() const { return stopReceivingAction_; }
  QAction* exitAction() const { return exitAction_; }
  QAction* writeCsvAction() const { return writeCsvAction_; }
  QAction* writeTlmAction() const { return writeTlmAction_; }
  QAction* infoAction() const { return infoAction_; }
  QPushButton* captureButton() const { return captureButton_; }
  QProgressBar* loadProgress() const { return loadProgress_; }
  QPushButton* cancelLoadButton() const { return cancelLoadButton_; }
  // The client area below the menu bar, 687 x 607 pixels.
  QWidget* clientArea() const { return client_; }
  // The view the client area is seen through, as large as the client area
  // where the window fits its screen.
  QScrollArea* clientView() const { return clientView_; }

 signals:
  // Local log files dropped on the window, as 8-bit paths in drop order.
  void logsDropped(const std::vector<std::string>& paths);
  // The user asked to stop the load in hand (its Cancel button or Esc).
  void loadCancelRequested();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setWindowLook();
  void createClientView();
  void createMenus();
  QMenu* addMenu(const QString& title, const char* name);
  void createPanel(QWidget* client);
  void createRecordLine(QWidget* client);
  void fitRxTimeText();
  void createChartFrame(QWidget* client);
  void createBottomLine(QWidget* client);
  void createLoadControls(QWidget* client);
  void setKeyboardOrder();
  QLabel* createLabel(QWidget* client, const char* name, const QRect& place);
  QLineEdit* createLineText(QWidget* client, const char* name, const QRect& place);
  bool stepNavigator(int key);
  QString rowToolTip(int row) const;

  DecoderState& state_;

  ParameterPanel* panel_ = nullptr;
  QLabel* tagLabel_ = nullptr;      // Label1
  QLabel* addressLabel_ = nullptr;  // Label7
  QLabel* rxTimeLabel_ = nullptr;   // Label3
  ChartFrame* chartFrame_ = nullptr;
  QPushButton* captureButton_ = nullptr;  // Command1
  QLineEdit* statusLine_ = nullptr;       // Text4
  QLineEdit* positionText_ = nullptr;     // Text2
  QScrollBar* navigator_ = nullptr;       // HScroll1
  QProgressBar* loadProgress_ = nullptr;
  QPushButton* cancelLoadButton_ = nullptr;
  QShortcut* cancelLoadKey_ = nullptr;
  QWidget* client_ = nullptr;
  QScrollArea* clientView_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* openArchiveAction_ = nullptr;
  QAction* plotAction_ = nullptr;
  QAction* receiveAction_ = nullptr;
  QAction* stopReceivingAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* writeCsvAction_ = nullptr;
  QAction* writeTlmAction_ = nullptr;
  QAction* infoAction_ = nullptr;
  QString statusText_;
  StatusMessage statusMessage_;  // as last shown, to fit it again to a new width
  // The frame size the window was placed with; a window manager adds its
  // title bar only once the window is shown, and the window is placed once
  // more with it.
  QSize placedFrame_;
  bool placedWithFrame_ = false;
  // Whether Check1 and Command1 were shown before a capture hid them.
  bool checkWasShown_ = true;
  bool buttonWasShown_ = true;
  // The control that had the keyboard focus when a capture began, if any.
  QWidget* focusBeforeCapture_ = nullptr;
  LimitTable limits_;
};

}  // namespace quorvex
