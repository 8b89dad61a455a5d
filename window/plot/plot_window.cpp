#include "window/plot/plot_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "analysis/plot_load.h"
#include "analysis/utc_time.h"
#include "outputs/output_file.h"
#include "plot/plot_image.h"
#include "window/commands/export_commands.h"
#include "window/commands/open_command.h"
#include "window/plot/plot_canvas.h"

namespace quorvex {

const std::vector<int>& PlotWindow::defaultParameters() {
  static const std::vector<int> parameters = {6, 20};
  return parameters;
}

PlotWindow::PlotWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), columns_(std::make_unique<PlotColumns>()) {
  setObjectName("PlotWindow");
  setWindowTitle("Plot");
  createControls();
  setChosenParameters(defaultParameters());
  canvas_->setColumns(columns_.get());
  resize(1100, 700);
}

PlotWindow::~PlotWindow() = default;

void PlotWindow::createControls() {
  list_ = new QListWidget;
  list_->setObjectName("parameters");
  for (const ParameterInfo& row : ParameterCatalogue::rows()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(row.caption), list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  list_->setMinimumWidth(150);
  connect(list_, &QListWidget::itemChanged, this,
          [this] { canvas_->setParameters(chosenParameters()); });

  canvas_ = new PlotCanvas;
  connect(canvas_, &PlotCanvas::rangeChanged, this, &PlotWindow::showRange);
  connect(canvas_, &PlotCanvas::hovered, this, [this](const QString& text) { hover_->setText(text); });
  connect(canvas_, &PlotCanvas::recordClicked, this, &PlotWindow::recordClicked);

  from_ = new QLineEdit;
  from_->setObjectName("from");
  to_ = new QLineEdit;
  to_->setObjectName("to");
  for (QLineEdit* field : {from_, to_}) {
    field->setPlaceholderText("YYYY-MM-DD hh:mm:ss");
    field->setMinimumWidth(150);
    connect(field, &QLineEdit::returnPressed, this, &PlotWindow::applyRangeFields);
  }
  apply_ = new QPushButton("Apply");
  connect(apply_, &QPushButton::clicked, this, &PlotWindow::applyRangeFields);
  reset_ = new QPushButton("Reset");
  reset_->setObjectName("reset");
  reset_->setToolTip("Show the whole time range (Home)");
  connect(reset_, &QPushButton::clicked, canvas_, &PlotCanvas::resetRange);
  auto* home = new QShortcut(QKeySequence(Qt::Key_Home), this);
  connect(home, &QShortcut::activated, canvas_, &PlotCanvas::resetRange);

  imageWidth_ = new QSpinBox;
  imageHeight_ = new QSpinBox;
  for (QSpinBox* side : {imageWidth_, imageHeight_}) side->setRange(kMinImageSide, kMaxImageSide);
  imageWidth_->setValue(1200);
  imageHeight_->setValue(800);
  save_ = new QPushButton("Save Image…");
  save_->setObjectName("save");
  connect(save_, &QPushButton::clicked, this, &PlotWindow::chooseImageFile);

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel("From (UTC)"));
  bar->addWidget(from_);
  bar->addWidget(new QLabel("To"));
  bar->addWidget(to_);
  bar->addWidget(apply_);
  bar->addWidget(reset_);
  bar->addStretch(1);
  bar->addWidget(new QLabel("Image"));
  bar->addWidget(imageWidth_);
  bar->addWidget(new QLabel("×"));
  bar->addWidget(imageHeight_);
  bar->addWidget(save_);

  auto* splitter = new QSplitter;
  splitter->addWidget(list_);
  splitter->addWidget(canvas_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({170, 900});

  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setTextFormat(Qt::PlainText);
  hover_ = new QLabel;
  hover_->setObjectName("hover");
  hover_->setTextFormat(Qt::PlainText);
  hover_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(hover_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(splitter, 1);
  layout->addLayout(bottom);
}

void PlotWindow::load(const std::vector<std::string>& logSet) {
  logSet_ = logSet;
  // As in the main window, only regular files are read: a FIFO or a device
  // in the set would hold the window.
  std::vector<std::string> logs;
  for (const std::string& path : logSet)
    if (NotALogReason(path).empty()) logs.push_back(path);
  skippedLogs_ = logSet.size() - logs.size();
  auto columns = std::make_unique<PlotColumns>();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<PlotLoadFailure> failures =
      LoadPlotColumns(logs, *columns, [this](const std::string& path) {
        setStatusText(QFile::decodeName(path.c_str()));
        // Paints the status line while a long set loads.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      });
  QApplication::restoreOverrideCursor();
  failedLogs_ = failures.size();
  // The canvas lets go of the old columns before they are freed.
  canvas_->setColumns(columns.get());
  columns_ = std::move(columns);
  setStatusText(loadSummary());
}

QString PlotWindow::loadSummary() const {
  if (logSet_.empty()) return "No logs: open a log set in the main window first";
  QString text = QString("%1 records from %2 %3")
                     .arg(columns_->size())
                     .arg(logSet_.size())
                     .arg(logSet_.size() == 1 ? "log" : "logs");
  if (columns_->recordsWithoutTime() > 0)
    text += QString("; %1 without a usable reception time left out")
                .arg(columns_->recordsWithoutTime());
  if (failedLogs_ > 0) text += QString("; %1 could not be read in full").arg(failedLogs_);
  if (skippedLogs_ > 0) text += QString("; %1 skipped, being no regular file").arg(skippedLogs_);
  return text;
}

void PlotWindow::setLimits(const LimitTable* limits) {
  canvas_->setLimits(limits);
}

std::vector<int> PlotWindow::chosenParameters() const {
  std::vector<int> parameters;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) parameters.push_back(i);
  return parameters;
}

void PlotWindow::setChosenParameters(const std::vector<int>& parameters) {
  const QSignalBlocker blocker(list_);
  for (int i = 0; i < list_->count(); ++i)
    list_->item(i)->setCheckState(
        std::find(parameters.begin(), parameters.end(), i) != parameters.end() ? Qt::Checked
                                                                               : Qt::Unchecked);
  canvas_->setParameters(chosenParameters());
}

void PlotWindow::showRange(double t0, double t1) {
  from_->setText(QString::fromStdString(FormatUtc(t0, 0)));
  to_->setText(QString::fromStdString(FormatUtc(t1, 0)));
}

bool PlotWindow::applyRangeFields() {
  const std::optional<double> t0 = ParseUtcText(from_->text().toStdString());
  const std::optional<double> t1 = ParseUtcText(to_->text().toStdString());
  if (!t0 || !t1) {
    setStatusText(QString("%1 is no UTC time: write YYYY-MM-DD hh:mm:ss")
                      .arg(!t0 ? "From" : "To"));
    return false;
  }
  if (!canvas_->setRange(*t0, *t1)) {
    setStatusText("To must lie after From");
    return false;
  }
  return true;
}

QSize PlotWindow::imageSize() const {
  return {imageWidth_->value(), imageHeight_->value()};
}

void PlotWindow::chooseImageFile() {
  QString filter = "PNG image (*.png)";
  const QString path = QFileDialog::getSaveFileName(this, "Save Plot Image", QString(),
                                                    "PNG image (*.png);;SVG image (*.svg)", &filter);
  if (path.isEmpty()) return;
  QString named = path;
  if (!PlotImageFormatOf(QFile::encodeName(named).toStdString()))
    named += filter.startsWith("SVG") ? ".svg" : ".png";
  saveImage(named, imageSize());
}

bool PlotWindow::saveImage(const QString& path, QSize size) {
  const std::optional<PlotImageFormat> format =
      PlotImageFormatOf(QFile::encodeName(path).toStdString());
  if (!format) {
    setStatusText(path + ": the name must end in .png or .svg");
    return false;
  }
  const QByteArray bytes = RenderPlotImage(canvas_->request(), size, *format);
  if (bytes.isEmpty()) {
    setStatusText(path + " could not be written: the image could not be drawn");
    return false;
  }
  // The image never replaces a log of the plot, under whatever name; an
  // existing image is replaced only once the new one is complete.
  OutputFile file;
  if (!file.open(QFile::encodeName(path).toStdString(), logSet_)) {
    setStatusText(path + (file.refusedInput() != nullptr
                              ? QString::fromLatin1(kIsOneOfTheLogs)
                              : " could not be written: " + QString::fromLocal8Bit(file.error())));
    return false;
  }
  file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!file.commit()) {
    setStatusText(path + " could not be written: " + QString::fromLocal8Bit(file.error()));
    return false;
  }
  setStatusText(path + " has been written");
  return true;
}

QString PlotWindow::statusText() const {
  return status_->text();
}

QString PlotWindow::hoverText() const {
  return hover_->text();
}

void PlotWindow::setStatusText(const QString& text) {
  status_->setText(text);
}

}  // namespace quorvex
