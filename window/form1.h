#pragma once

#include <QMainWindow>
#include <string>

#include "decoder/decoder_state.h"
#include "outputs/tlm_report.h"
#include "window/dialogs.h"
#include "window/open_command.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace quorvex {

class ChartFrame;
class ParameterPanel;
class TncReceiver;

// The main window: the parameter panel, the record line, the chart frame and
// the bottom line with the capture button, the status line and the record
// navigator, under a menu bar. The rules it follows live in plain functions
// (record_texts.h, chart_plan.h); the window fills its controls from them.
class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // The parameter selected and charted after every decoded log.
  static constexpr int kParameterAfterLoad = 5;  // "Boost3 Volt"

  explicit Form1(DecoderState& state, Dialogs dialogs = {}, QWidget* parent = nullptr);

  // Writes the catalogue's captions and units into the panel.
  void SetParameterCaptions();
  // Makes `index` (0 to 40) the charted parameter: chart frame caption,
  // highlighted value box, chart.
  void SelectParameter(int index);
  // Draws `parameter` over every record of the store, as bars or a line as
  // the check box "B" says.
  void DrawParameterChart(int parameter);
  // Fills the panel and the record line from the record at `position`; a
  // position outside the store leaves them as they are.
  void ShowRecord(int position);
  // The navigator's change handling: position text, then the record.
  void NavigatorChanged();
  // Brings the window up to date after a decoded log: navigator range,
  // parameter 5 selected and charted, the record under the navigator shown.
  void UpdateAfterLog();
  // Empties the 41 value boxes, in index order.
  void clearValueBoxes();

  // The menu commands File > Open, TLM File > Write CSV File and
  // TLM File > Write TLM File.
  void open();
  void writeCsvFile();
  void writeTlmFile();
  // The panel's texts as the report writes them: captions, value texts
  // exactly as shown, units.
  ReportPanel reportPanel() const;
  const OpenCommand& openCommand() const { return openCommand_; }
  // File > "Receive from TNC…" and "Stop receiving".
  TncReceiver* tncReceiver() const { return tncReceiver_; }

  void setCaptureButtonShown(bool shown);
  QString statusText() const;
  void setStatusText(const QString& text);
  // Places the window in the middle of its screen.
  void centreOnScreen();

  ParameterPanel* panel() const { return panel_; }
  ChartFrame* chartFrame() const { return chartFrame_; }
  QScrollBar* navigator() const { return navigator_; }
  QAction* openAction() const { return openAction_; }
  QAction* exitAction() const { return exitAction_; }
  QAction* writeCsvAction() const { return writeCsvAction_; }
  QAction* writeTlmAction() const { return writeTlmAction_; }
  QAction* infoAction() const { return infoAction_; }
  QPushButton* captureButton() const { return captureButton_; }
  // The client area below the menu bar, 687 x 607 pixels.
  QWidget* clientArea() const { return client_; }
  MessageBox& messageBox() const { return *messageBox_; }
  FileDialog& fileDialog() const { return *fileDialog_; }

 private:
  void setWindowLook();
  void createMenus();
  void connectCommands();
  void createPanel(QWidget* client);
  void createRecordLine(QWidget* client);
  void fitRxTimeText();
  void createChartFrame(QWidget* client);
  void createBottomLine(QWidget* client);
  QLabel* createLabel(QWidget* client, const char* name, const QRect& place);
  QLineEdit* createLineText(QWidget* client, const char* name, const QRect& place);
  std::string decimalSeparator() const;

  DecoderState& state_;
  QtMessageBox ownMessageBox_;
  QtFileDialog ownFileDialog_;
  MessageBox* messageBox_ = nullptr;
  FileDialog* fileDialog_ = nullptr;
  OpenCommand openCommand_{state_, *this};

  ParameterPanel* panel_ = nullptr;
  QLabel* tagLabel_ = nullptr;      // Label1
  QLabel* addressLabel_ = nullptr;  // Label7
  QLabel* rxTimeLabel_ = nullptr;   // Label3
  ChartFrame* chartFrame_ = nullptr;
  QPushButton* captureButton_ = nullptr;  // Command1
  QLineEdit* statusLine_ = nullptr;       // Text4
  QLineEdit* positionText_ = nullptr;     // Text2
  QScrollBar* navigator_ = nullptr;       // HScroll1
  QWidget* client_ = nullptr;
  QAction* openAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* writeCsvAction_ = nullptr;
  QAction* writeTlmAction_ = nullptr;
  QAction* infoAction_ = nullptr;
  TncReceiver* tncReceiver_ = nullptr;
};

}  // namespace quorvex
