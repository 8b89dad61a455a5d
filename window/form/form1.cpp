#include "window/form/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QChartView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

#include "window/chart/chart_frame.h"
#include "window/chart/chart_plan.h"
#include "window/commands/window_capture.h"
#include "window/form/navigator_bar.h"
#include "window/form/navigator_keys.h"
#include "window/form/parameter_panel.h"
#include "window/form/record_texts.h"
#include "window/form/status_text.h"
#include "window/layout/form_layout.h"
#include "window/layout/screen_fit.h"

namespace quorvex {
namespace {

// The local files among dropped URLs, as 8-bit paths; folders and anything
// that is not a local file are left out.
std::vector<std::string> DroppedLogPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir()) continue;
    paths.push_back(QFile::encodeName(path).toStdString());
  }
  return paths;
}

}  // namespace

Form1::Form1(DecoderState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setWindowLook();
  createMenus();

  client_ = new QWidget(this);
  auto* client = client_;
  client->setObjectName("client");
  client->setFixedSize(form_layout::kClientWidth / kTwipsPerPixel,
                       form_layout::kClientHeight / kTwipsPerPixel);
  createClientView();
  createPanel(client);
  createRecordLine(client);
  createChartFrame(client);
  createBottomLine(client);
  createLoadControls(client);
  setKeyboardOrder();
  // Log files may be dropped anywhere on the window; no control takes them
  // for itself.
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
  setAcceptDrops(true);
  // The client area has a fixed size, and so has the window around it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Form1::setWindowLook() {
  setObjectName("Form1");
  setWindowTitle(form_layout::kTitle);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(form_layout::FormFont());
  // Under a dark desktop palette the window keeps its light look with dark
  // texts; its menus are windows of their own and take it too (createMenus).
  setPalette(form_layout::LightPalette(palette(), form_layout::kBackground));
  setAutoFillBackground(true);
}

// The client area keeps its design on every screen; it is seen through a
// view of its own size where the window fits the screen, and scrolled in a
// smaller one where it does not (fitToArea).
void Form1::createClientView() {
  clientView_ = new QScrollArea(this);
  clientView_->setObjectName("clientView");
  clientView_->setFrameShape(QFrame::NoFrame);
  // Tab walks the form's own controls only; the view scrolls to the one it
  // reaches.
  clientView_->setFocusPolicy(Qt::NoFocus);
  clientView_->setWidget(client_);
  clientView_->setFixedSize(client_->size());
  setCentralWidget(clientView_);
}

// Every menu and item of the window is made here.
void Form1::createMenus() {
  menuBar()->setFont(form_layout::FormFont());
  fileMenu_ = addMenu("&File", "MnuFile");
  openAction_ = fileMenu_->addAction("&Open");
  openAction_->setObjectName("MenuFileOpen");
  openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  openArchiveAction_ = fileMenu_->addAction("Open &Archive…");
  openArchiveAction_->setObjectName("MenuFileOpenArchive");
  plotAction_ = fileMenu_->addAction("&Plot…");
  plotAction_->setObjectName("MenuFilePlot");
  receiveAction_ = fileMenu_->addAction("&Receive from TNC…");
  receiveAction_->setObjectName("MenuFileReceive");
  stopReceivingAction_ = fileMenu_->addAction("&Stop receiving");
  stopReceivingAction_->setObjectName("MenuFileStopReceiving");
  // Offered only while receiving.
  stopReceivingAction_->setEnabled(false);
  exitAction_ = fileMenu_->addAction("E&xit");
  exitAction_->setObjectName("MenuFileExit");
  exitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* tlmMenu = addMenu("&TLM File", "MnuSettings");
  writeCsvAction_ = tlmMenu->addAction("Write &CSV File");
  writeCsvAction_->setObjectName("WriteCSVFile");
  writeTlmAction_ = tlmMenu->addAction("Write T&LM File");
  writeTlmAction_->setObjectName("WriteTLMFile");

  // "Info" is a command on the bar itself, without a menu of its own.
  infoAction_ = menuBar()->addAction("&Info");
  infoAction_->setObjectName("MnuInfo");
}

// The drop-down items take the bar's 8.25 pt font, not the desktop's.
QMenu* Form1::addMenu(const QString& title, const char* name) {
  QMenu* menu = menuBar()->addMenu(title);
  menu->setObjectName(name);
  menu->setFont(form_layout::FormFont());
  menu->setPalette(palette());
  return menu;
}

void Form1::createPanel(QWidget* client) {
  panel_ = new ParameterPanel(client);
  panel_->setGeometry(form_layout::kFrame2.toPixels());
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
  fitRxTimeText();
}

// A reception time in bold is a few pixels wider than its label; the
// letters move that much closer together, so the text shows whole and the
// label keeps its place.
void Form1::fitRxTimeText() {
  const QString widest = "0000-00-00 00:00:00.000 UTC";
  QFont font = rxTimeLabel_->font();
  const int room = rxTimeLabel_->contentsRect().width() - 1;
  const int excess = QFontMetrics(font).horizontalAdvance(widest) - room;
  if (excess <= 0) return;
  font.setLetterSpacing(QFont::AbsoluteSpacing,
                        -static_cast<qreal>(excess) / static_cast<qreal>(widest.size() - 1));
  rxTimeLabel_->setFont(font);
}

void Form1::createChartFrame(QWidget* client) {
  chartFrame_ = new ChartFrame(client);
  chartFrame_->setGeometry(form_layout::kFrame1.toPixels());
  connect(chartFrame_, &ChartFrame::formClicked, this,
          [this] { DrawParameterChart(state_.selectedParameter); });
  // A click on a bar or a point shows its record; the navigator follows.
  connect(chartFrame_, &ChartFrame::rowClicked, this, [this](int row) {
    if (navigator_->isEnabled()) navigator_->setValue(row);
  });
  chartFrame_->setRowToolTip([this](int row) { return rowToolTip(row); });
  chartFrame_->chartView()->installEventFilter(this);
}

QLineEdit* Form1::createLineText(QWidget* client, const char* name, const QRect& place) {
  auto* text = new QLineEdit(client);
  text->setObjectName(name);
  text->setGeometry(place);
  text->setFrame(false);
  text->setReadOnly(true);
  // Its text can be selected with the mouse, but Tab passes it by.
  text->setFocusPolicy(Qt::ClickFocus);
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
  // thumb is released, not while it moves. The keyboard steps it too.
  navigator_ = new NavigatorBar(client);
  navigator_->setObjectName("HScroll1");
  navigator_->setGeometry(form_layout::kHScroll1.toPixels());
  navigator_->setRange(1, NavigatorMaximum(0));
  navigator_->setValue(1);
  navigator_->setSingleStep(1);
  navigator_->setPageStep(1);
  navigator_->setTracking(false);
  navigator_->setEnabled(false);
  navigator_->setFocusPolicy(Qt::StrongFocus);
  navigator_->installEventFilter(this);
  connect(navigator_, &QScrollBar::valueChanged, this, &Form1::NavigatorChanged);
}

void Form1::createLoadControls(QWidget* client) {
  const QRect line = form_layout::kText4.toPixels();
  constexpr int kButtonWidth = 56;    // pixels
  constexpr int kProgressWidth = 90;  // pixels
  cancelLoadButton_ = new QPushButton("Cancel", client);
  cancelLoadButton_->setObjectName("CancelLoad");
  cancelLoadButton_->setGeometry(line.right() + 1 - kButtonWidth, line.top() - 2, kButtonWidth,
                                 line.height() + 4);
  cancelLoadButton_->setFocusPolicy(Qt::NoFocus);
  cancelLoadButton_->hide();
  connect(cancelLoadButton_, &QPushButton::clicked, this, &Form1::loadCancelRequested);

  loadProgress_ = new QProgressBar(client);
  loadProgress_->setObjectName("LoadProgress");
  loadProgress_->setRange(0, 100);
  loadProgress_->setGeometry(cancelLoadButton_->x() - 4 - kProgressWidth, line.top(),
                             kProgressWidth, line.height());
  loadProgress_->hide();

  cancelLoadKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  cancelLoadKey_->setEnabled(false);
  connect(cancelLoadKey_, &QShortcut::activated, this, &Form1::loadCancelRequested);
}

void Form1::showLoadProgress(int percent) {
  const bool loading = percent >= 0;
  if (loading) loadProgress_->setValue(percent);
  if (loading == !loadProgress_->isHidden()) return;
  loadProgress_->setVisible(loading);
  cancelLoadButton_->setVisible(loading);
  cancelLoadKey_->setEnabled(loading);
  QRect line = form_layout::kText4.toPixels();
  if (loading) line.setRight(loadProgress_->x() - 5);
  statusLine_->setGeometry(line);
  showStatus(statusMessage_);
}

// Tab walks the parameter panel, the check box "B", the navigator and the
// capture button; the value boxes are passed by.
void Form1::setKeyboardOrder() {
  QWidget* previous = nullptr;
  for (const auto& row : form_layout::kPanelGrid) {
    for (int index : row) {
      if (index < 0) continue;
      panel_->valueBox(index)->setFocusPolicy(Qt::ClickFocus);
      QWidget* option = panel_->optionButton(index);
      if (previous != nullptr) setTabOrder(previous, option);
      previous = option;
    }
  }
  setTabOrder(previous, chartFrame_->formCheck());
  setTabOrder(chartFrame_->formCheck(), navigator_);
  setTabOrder(navigator_, captureButton_);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == navigator_ || watched == chartFrame_->chartView())) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      if (stepNavigator(key->key())) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// True when `key` is one of the navigator's keys.
bool Form1::stepNavigator(int key) {
  const int target =
      NavigatorKeyTarget(key, navigator_->value(), navigator_->minimum(), navigator_->maximum());
  if (target < 0) return false;
  if (navigator_->isEnabled()) navigator_->setValue(target);
  return true;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedLogPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = DroppedLogPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  emit logsDropped(paths);
}

std::string Form1::decimalSeparator() const {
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
  if (index < 0 || index >= kParameterCount) return;
  state_.selectedParameter = index;
  const std::string caption =
      ChartFrameCaption(panel_->caption(index).toStdString(), panel_->unit(index).toStdString());
  chartFrame_->setTitle(QString::fromStdString(caption));
  panel_->highlight(index);
  DrawParameterChart(index);
}

void Form1::DrawParameterChart(int parameter) {
  chartFrame_->draw(BuildChartPlan(state_.records, parameter, chartFrame_->chosenForm()));
}

// The chart's tooltip over a record: its position, reception time and the
// charted value with its unit, as the panel writes them.
QString Form1::rowToolTip(int row) const {
  const TelemetryRecord* record = state_.records.find(row);
  const int parameter = state_.selectedParameter;
  if (record == nullptr || parameter < 0 || parameter >= kParameterCount) return {};
  const RecordTexts texts = FormatRecordTexts(*record, decimalSeparator());
  QStringList lines{QString("Record %1").arg(row)};
  if (!texts.rxTime.empty()) lines << QString::fromLatin1(texts.rxTime);
  QString value = QString::fromStdString(texts.values[parameter]);
  if (!panel_->unit(parameter).isEmpty()) value += " " + panel_->unit(parameter);
  lines << panel_->caption(parameter) + ": " + value;
  return lines.join('\n');
}

void Form1::ShowRecord(int position) {
  const TelemetryRecord* record = state_.records.find(position);
  if (record == nullptr) return;
  const RecordTexts texts = FormatRecordTexts(*record, decimalSeparator());
  for (int index = 0; index < kParameterCount; ++index)
    panel_->setValueText(index, QString::fromStdString(texts.values[index]));
  // Slots above the count read as empty records; their zeros are no values
  // that could lie out of limits.
  const bool decoded = position <= state_.records.recordCount();
  for (int index = 0; index < kParameterCount; ++index)
    panel_->setLimitState(index, decoded ? limits_.classify(index, record->values[index])
                                         : LimitState::Ok);
  tagLabel_->setText(QString::fromLatin1(texts.tag));
  addressLabel_->setText(QString::fromLatin1(texts.address));
  rxTimeLabel_->setText(QString::fromLatin1(texts.rxTime));
}

void Form1::NavigatorChanged() {
  const int position = navigator_->value();
  positionText_->setText(
      QString::fromStdString(NavigatorText(position, state_.records.recordCount())));
  ShowRecord(position);
  chartFrame_->markRow(position);
}

void Form1::UpdateAfterLog() {
  const std::int32_t count = state_.records.recordCount();
  navigator_->setEnabled(true);
  positionText_->setText(QString::fromStdString(NavigatorText(navigator_->value(), count)));
  // A position above the new maximum moves down to it.
  navigator_->setMaximum(NavigatorMaximum(count));
  SelectParameter(kParameterAfterLoad);
  panel_->setOption(kParameterAfterLoad);
  NavigatorChanged();
}

void Form1::clearValueBoxes() {
  for (int index = 0; index < kParameterCount; ++index) {
    panel_->setValueText(index, QString());
    panel_->setLimitState(index, LimitState::Ok);
  }
}

void Form1::setLimits(const LimitTable& limits) {
  limits_ = limits;
  // Each value box tells its limits when it has any.
  for (int index = 0; index < kParameterCount; ++index)
    panel_->valueBox(index)->setToolTip(QString::fromStdString(
        LimitsText(limits_.at(index), ParameterCatalogue::unit(index), decimalSeparator())));
}

void Form1::setBusy(bool busy) {
  if (busy)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

std::array<std::string, kParameterCount> Form1::captions() const {
  std::array<std::string, kParameterCount> texts;
  for (int index = 0; index < kParameterCount; ++index)
    texts[index] = panel_->caption(index).toStdString();
  return texts;
}

ReportPanel Form1::reportPanel() const {
  ReportPanel texts;
  for (int index = 0; index < kParameterCount; ++index) {
    texts.captions[index] = panel_->caption(index).toStdString();
    texts.values[index] = panel_->valueText(index).toStdString();
    texts.units[index] = panel_->unit(index).toStdString();
  }
  return texts;
}

void Form1::setCaptureButtonShown(bool shown) {
  captureButton_->setVisible(shown);
}

int Form1::statusTextRoom() const {
  // A line edit keeps two pixels free on either side of its text.
  constexpr int kTextMargins = 2 * 2;
  const QMargins margins = statusLine_->textMargins();
  return statusLine_->contentsRect().width() - kTextMargins - margins.left() - margins.right() - 1;
}

void Form1::showStatus(const StatusMessage& message) {
  statusMessage_ = message;
  statusText_ = message.text();
  statusLine_->setText(FittedStatusText(message.path, message.outcome,
                                        statusLine_->fontMetrics(), statusTextRoom(),
                                        message.lead));
  statusLine_->setCursorPosition(0);
  statusLine_->setToolTip(message.details.isEmpty() ? statusText_
                                                    : statusText_ + "\n" + message.details);
}

void Form1::hideCaptureControls() {
  QCheckBox* check = chartFrame_->formCheck();
  checkWasShown_ = !check->isHidden();
  buttonWasShown_ = !captureButton_->isHidden();
  // A hidden control hands its focus on to the next one, which would then
  // show a focus frame or a selection in the picture; the focus waits here
  // instead and comes back with the control.
  focusBeforeCapture_ = nullptr;
  if (check->hasFocus() || captureButton_->hasFocus()) {
    focusBeforeCapture_ = QApplication::focusWidget();
    focusBeforeCapture_->clearFocus();
  }
  check->hide();
  captureButton_->hide();
}

void Form1::restoreCaptureControls() {
  chartFrame_->formCheck()->setVisible(checkWasShown_);
  captureButton_->setVisible(buttonWasShown_);
  if (focusBeforeCapture_ != nullptr) focusBeforeCapture_->setFocus(Qt::OtherFocusReason);
}

QImage Form1::copyClientArea() {
  return CopyWidgetPixels(client_);
}

void Form1::fitToArea(const QRect& available) {
  adjustSize();
  // What the frame and the menu bar add to the view, as the window stands.
  const QSize decoration = frameGeometry().size() - clientView_->size();
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, clientView_);
  const QSize view =
      form_layout::ClientViewSize(client_->size(), decoration, available, scrollBar);
  if (view == clientView_->size()) return;
  clientView_->setFixedSize(view);
  adjustSize();
}

void Form1::placeOnScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) fitToArea(screen->availableGeometry());
  form_layout::CentreOnScreen(*this);
  placedFrame_ = frameGeometry().size();
}

bool Form1::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if ((event->type() == QEvent::Move || event->type() == QEvent::Show) && isVisible() &&
      placedFrame_.isValid() && !placedWithFrame_ && frameGeometry().size() != placedFrame_) {
    placedWithFrame_ = true;
    placeOnScreen();
  }
  return handled;
}

void Form1::moveNavigatorTo(int position) {
  navigator_->setValue(position);
}

void Form1::selectParameterAfterLoad() {
  SelectParameter(kParameterAfterLoad);
  panel_->setOption(kParameterAfterLoad);
}

void Form1::followGrownStore(std::int32_t count) {
  // The user who stepped back to an older record stays there.
  const bool onLast = navigator_->value() >= navigator_->maximum();
  navigator_->setEnabled(true);
  navigator_->setMaximum(NavigatorMaximum(count));
  if (onLast && navigator_->value() != count)
    navigator_->setValue(count);  // shows the newest record
  else
    NavigatorChanged();  // the position text gets the new count
}

void Form1::showEmptiedStore() {
  {
    const QSignalBlocker quiet(navigator_);
    navigator_->setMaximum(NavigatorMaximum(0));
  }
  positionText_->setText(QString::fromStdString(NavigatorText(navigator_->value(), 0)));
  tagLabel_->clear();
  addressLabel_->clear();
  rxTimeLabel_->clear();
}

QWidget* Form1::chartViewport() const {
  return chartFrame_->chartView()->viewport();
}

}  // namespace quorvex
