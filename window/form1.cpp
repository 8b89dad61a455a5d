/*
 * Builds the main window and keeps its controls in step with the shared DecoderState. The
 * constructor sets the window look, builds the menus and the TNC receiver, then creates the panel,
 * record line, chart frame and bottom line in the client area, and connects the menu commands
 * last. Record data flows from state_.records through the record_texts and chart_plan helpers into
 * the controls. The navigator's valueChanged drives NavigatorChanged and ShowRecord, an option
 * click drives SelectParameter and the chart, and UpdateAfterLog ties these together after a load.
 * The export commands read the panel's shown texts back and report their result on the status
 * line.
 */
#include "window/form1.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include <QFile>
#include <QFontMetrics>

#include "window/chart_frame.h"
#include "window/chart_plan.h"
#include "window/export_commands.h"
#include "window/form_layout.h"
#include "window/parameter_panel.h"
#include "window/record_texts.h"
#include "window/tnc_receiver.h"

namespace quorvex {

// A null dialog in `dialogs` falls back to the window's own Qt implementation, so messageBox() and
// fileDialog() never return a null target.
Form1::Form1(DecoderState& state, Dialogs dialogs, QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      messageBox_(dialogs.messageBox ? dialogs.messageBox : &ownMessageBox_),
      fileDialog_(dialogs.fileDialog ? dialogs.fileDialog : &ownFileDialog_) {
  setWindowLook();
  createMenus();

  client_ = new QWidget(this);
  auto* client = client_;
  client->setObjectName("client");
  // The layout's sizes are in twips and are divided by kTwipsPerPixel here to give pixels.
  client->setFixedSize(form_layout::kClientWidth / kTwipsPerPixel,
                       form_layout::kClientHeight / kTwipsPerPixel);
  setCentralWidget(client);
  createPanel(client);
  createRecordLine(client);
  createChartFrame(client);
  createBottomLine(client);
  // Only Open, Write CSV File and Write TLM File are wired to slots here, once every control they
  // use exists.
  connectCommands();
  // The client area has a fixed size, and so has the window around it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Form1::setWindowLook() {
  setObjectName("Form1");
  setWindowTitle(form_layout::kTitle);
  // CustomizeWindowHint keeps only the listed buttons, so no maximise button is offered, and the
  // fixed-size hint stops resizing by the frame.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(form_layout::FormFont());
  QPalette look = palette();
  look.setColor(QPalette::Window, form_layout::kBackground);
  look.setColor(QPalette::Button, form_layout::kBackground);
  look.setColor(QPalette::WindowText, Qt::black);
  // Child widgets inherit these colours unless they set their own, as the panel's value boxes do.
  setPalette(look);
  setAutoFillBackground(true);
}

void Form1::createMenus() {
  // No item has an access key or a shortcut.
  QMenu* fileMenu = menuBar()->addMenu("File");
  fileMenu->setObjectName("MnuFile");
  openAction_ = fileMenu->addAction("Open");
  openAction_->setObjectName("MenuFileOpen");
  exitAction_ = fileMenu->addAction("Exit");
  exitAction_->setObjectName("MenuFileExit");
  // The receiver is given the File menu and the Exit action to place its own items against.
  tncReceiver_ = new TncReceiver(state_, *this);
  tncReceiver_->addMenuItems(fileMenu, exitAction_);

  QMenu* tlmMenu = menuBar()->addMenu("TLM File");
  tlmMenu->setObjectName("MnuSettings");
  writeCsvAction_ = tlmMenu->addAction("Write CSV File");
  writeCsvAction_->setObjectName("WriteCSVFile");
  writeTlmAction_ = tlmMenu->addAction("Write TLM File");
  writeTlmAction_->setObjectName("WriteTLMFile");

  // "Info" is a command on the bar itself, without a menu of its own.
  infoAction_ = menuBar()->addAction("Info");
  infoAction_->setObjectName("MnuInfo");
}

void Form1::connectCommands() {
  connect(openAction_, &QAction::triggered, this, &Form1::open);
  connect(writeCsvAction_, &QAction::triggered, this, &Form1::writeCsvFile);
  connect(writeTlmAction_, &QAction::triggered, this, &Form1::writeTlmFile);
}

void Form1::createPanel(QWidget* client) {
  panel_ = new ParameterPanel(client);
  panel_->setGeometry(form_layout::kFrame2.toPixels());
  // SelectParameter's range check drops any index outside 0 to kParameterCount - 1.
  connect(panel_, &ParameterPanel::optionClicked, this, &Form1::SelectParameter);
}

QLabel* Form1::createLabel(QWidget* client, const char* name, const QRect& place) {
  auto* label = new QLabel(client);
  label->setObjectName(name);
  label->setGeometry(place);
  // Record texts are shown as they are, never read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

void Form1::createRecordLine(QWidget* client) {
  tagLabel_ = createLabel(client, "Label1", form_layout::kLabel1.toPixels());

  addressLabel_ = createLabel(client, "Label7", form_layout::kLabel7.toPixels());
  QPalette addressLook = addressLabel_->palette();
  addressLook.setColor(QPalette::WindowText, form_layout::kAddressText);
  addressLabel_->setPalette(addressLook);

  createLabel(client, "Label5", form_layout::kLabel5.toPixels())->setText("RX Time:");

  rxTimeLabel_ = createLabel(client, "Label3", form_layout::kLabel3.toPixels());
  rxTimeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  rxTimeLabel_->setFont(form_layout::FormBoldFont());
  // This must follow setFont, because the fit is measured with the bold font already on the label.
  fitRxTimeText();
}

// A reception time in bold is a few pixels wider than its label; the
// letters move that much closer together, so the text shows whole and the
// label keeps its place.
void Form1::fitRxTimeText() {
  // A template as long as a reception-time text, measured once so the spacing stays the same from
  // record to record.
  const QString widest = "0000-00-00 00:00:00.000 UTC";
  QFont font = rxTimeLabel_->font();
  const int room = rxTimeLabel_->contentsRect().width() - 1;
  const int excess = QFontMetrics(font).horizontalAdvance(widest) - room;
  if (excess <= 0) return;
  // The excess is shared over the gaps between the characters: 27 characters give 26 gaps, so 13
  // pixels too many tightens each gap by 0.5 pixels.
  font.setLetterSpacing(QFont::AbsoluteSpacing,
                        -static_cast<qreal>(excess) / static_cast<qreal>(widest.size() - 1));
  rxTimeLabel_->setFont(font);
}

void Form1::createChartFrame(QWidget* client) {
  chartFrame_ = new ChartFrame(client);
  chartFrame_->setGeometry(form_layout::kFrame1.toPixels());
  // The frame's click redraws the selected parameter, so the chart follows the form that
  // chosenForm() now reports.
  connect(chartFrame_, &ChartFrame::formClicked, this,
          [this] { DrawParameterChart(state_.selectedParameter); });
}

QLineEdit* Form1::createLineText(QWidget* client, const char* name, const QRect& place) {
  auto* text = new QLineEdit(client);
  text->setObjectName(name);
  text->setGeometry(place);
  text->setFrame(false);
  text->setReadOnly(true);
  return text;
}

void Form1::createBottomLine(QWidget* client) {
  captureButton_ = new QPushButton("S", client);
  captureButton_->setObjectName("Command1");
  captureButton_->setGeometry(form_layout::kCommand1.toPixels());

  statusLine_ = createLineText(client, "Text4", form_layout::kText4.toPixels());
  QPalette statusLook = statusLine_->palette();
  statusLook.setColor(QPalette::Base, form_layout::kBackground);
  statusLook.setColor(QPalette::Text, form_layout::kStatusText);
  statusLine_->setPalette(statusLook);

  positionText_ = createLineText(client, "Text2", form_layout::kText2.toPixels());
  positionText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette positionLook = positionText_->palette();
  positionLook.setColor(QPalette::Base, form_layout::kBackground);
  positionLook.setColor(QPalette::Text, Qt::black);
  positionText_->setPalette(positionLook);

  // One record per arrow or track click; the record changes when a dragged
  // thumb is released, not while it moves.
  navigator_ = new QScrollBar(Qt::Horizontal, client);
  navigator_->setObjectName("HScroll1");
  navigator_->setGeometry(form_layout::kHScroll1.toPixels());
  // With no records, the range is 1 to NavigatorMaximum(0), which is 1, and the bar stays disabled
  // until UpdateAfterLog.
  navigator_->setRange(1, NavigatorMaximum(0));
  navigator_->setValue(1);
  navigator_->setSingleStep(1);
  navigator_->setPageStep(1);
  navigator_->setTracking(false);
  navigator_->setEnabled(false);
  connect(navigator_, &QScrollBar::valueChanged, this, &Form1::NavigatorChanged);
}

std::string Form1::decimalSeparator() const {
  // The system locale's decimal point as UTF-8, for example ',' in a German locale. It is used for
  // the panel's values and the CSV export.
  return QLocale().decimalPoint().toStdString();
}

void Form1::SetParameterCaptions() {
  for (int index = 0; index < kParameterCount; ++index)
    panel_->setCaption(index, QString::fromUtf8(ParameterCatalogue::caption(index)));
  // Parameters without a unit keep the empty label they were made with.
  for (int index = 0; index < kParameterCount; ++index) {
    const std::string_view unit = ParameterCatalogue::unit(index);
    if (!unit.empty()) panel_->setUnit(index, QString::fromUtf8(unit));
  }
}

void Form1::SelectParameter(int index) {
  // An index outside the range leaves the selection, the caption and the chart as they were.
  if (index < 0 || index >= kParameterCount) return;
  state_.selectedParameter = index;
  const std::string caption =
      ChartFrameCaption(panel_->caption(index).toStdString(), panel_->unit(index).toStdString());
  chartFrame_->setTitle(QString::fromStdString(caption));
  panel_->highlight(index);
  DrawParameterChart(index);
}

void Form1::DrawParameterChart(int parameter) {
  // The plan is rebuilt from every stored record and the frame's current form on each call;
  // nothing is cached.
  chartFrame_->draw(BuildChartPlan(state_.records, parameter, chartFrame_->chosenForm()));
}

void Form1::ShowRecord(int position) {
  const TelemetryRecord* record = state_.records.find(position);
  if (record == nullptr) return;
  const RecordTexts texts = FormatRecordTexts(*record, decimalSeparator());
  for (int index = 0; index < kParameterCount; ++index)
    panel_->setValueText(index, QString::fromStdString(texts.values[index]));
  // Record texts are Latin-1 bytes and are decoded as such, while the value texts are UTF-8
  // because of the locale separator.
  tagLabel_->setText(QString::fromLatin1(texts.tag));
  addressLabel_->setText(QString::fromLatin1(texts.address));
  rxTimeLabel_->setText(QString::fromLatin1(texts.rxTime));
}

void Form1::NavigatorChanged() {
  // The position comes from the bar, not the signal, so a direct call from UpdateAfterLog takes
  // the same path.
  const int position = navigator_->value();
  positionText_->setText(
      QString::fromStdString(NavigatorText(position, state_.records.recordCount())));
  ShowRecord(position);
}

void Form1::UpdateAfterLog() {
  const std::int32_t count = state_.records.recordCount();
  navigator_->setEnabled(true);
  unsetCursor();
  positionText_->setText(QString::fromStdString(NavigatorText(navigator_->value(), count)));
  // A position above the new maximum moves down to it.
  navigator_->setMaximum(NavigatorMaximum(count));
  SelectParameter(kParameterAfterLoad);
  // highlight leaves the option buttons of the selected index untouched, so this sets the button
  // of parameter 5 explicitly.
  panel_->setOption(kParameterAfterLoad);
  // Called directly because valueChanged fires only when the position moves. This shows the
  // current record and the new count even when the position stays put.
  NavigatorChanged();
}

void Form1::clearValueBoxes() {
  // Boxes that are already empty are skipped inside setValueText.
  for (int index = 0; index < kParameterCount; ++index) panel_->setValueText(index, QString());
}

void Form1::open() {
  openCommand_.run();
}

void Form1::writeCsvFile() {
  std::array<std::string, kParameterCount> captions;
  for (int index = 0; index < kParameterCount; ++index)
    captions[index] = panel_->caption(index).toStdString();
  // The returned status bytes are decoded with the file-name encoding before they are shown.
  setStatusText(QFile::decodeName(WriteCsvFile(state_, captions, decimalSeparator()).c_str()));
}

void Form1::writeTlmFile() {
  setStatusText(QFile::decodeName(WriteTlmFile(state_, reportPanel()).c_str()));
}

ReportPanel Form1::reportPanel() const {
  ReportPanel texts;
  for (int index = 0; index < kParameterCount; ++index) {
    texts.captions[index] = panel_->caption(index).toStdString();
    // Value texts are taken exactly as displayed, so the report matches the boxes, including any
    // boxes clearValueBoxes left empty.
    texts.values[index] = panel_->valueText(index).toStdString();
    texts.units[index] = panel_->unit(index).toStdString();
  }
  return texts;
}

void Form1::setCaptureButtonShown(bool shown) {
  captureButton_->setVisible(shown);
}

QString Form1::statusText() const {
  return statusLine_->text();
}

void Form1::setStatusText(const QString& text) {
  statusLine_->setText(text);
  // Moving the cursor back to 0 shows a long status from its start rather than its end.
  statusLine_->setCursorPosition(0);
}

void Form1::centreOnScreen() {
  form_layout::CentreOnScreen(*this);
}

}  // namespace quorvex
