#include "window/plot/plot_window.h"

#include <QApplication>
#include <QElapsedTimer>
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
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/plot_load.h"
#include "analysis/utc_time.h"
#include "archive/store/archive_by_name.h"
#include "archive_records/archive_records.h"
#include "base/colour_contrast.h"
#include "outputs/output_file.h"
#include "plot/plot_image.h"
#include "window/commands/dialogs.h"
#include "window/commands/export_commands.h"
#include "window/commands/open_command.h"
#include "window/commands/user_settings.h"
#include "window/plot/plot_canvas.h"

namespace quorvex {
namespace {

Rgb RgbOf(const QColor& colour) {
  return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
          static_cast<std::uint8_t>(colour.blue())};
}

// The parameters' check boxes draw their edge in a shade of the palette's
// window colour (the toolkit's own style: its value divided by 1.4, then
// times 1.1); under a dark palette that shade vanishes into the list's dark
// base, and an unchecked box with it. Where the shade falls short of the
// 3:1 the guidelines ask of a control's edge, the boxes take a window colour
// nearer the text's, the least that reaches it.
class VisibleCheckBoxes : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    QPalette& palette = option->palette;
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    constexpr double kEdgeContrast = 3.0;
    const auto edgeStandsOut = [&](const QColor& window) {
      return ContrastRatio(RgbOf(window.darker(140).lighter(110)), RgbOf(base)) >= kEdgeContrast;
    };
    if (edgeStandsOut(palette.color(QPalette::Window))) return;
    for (int tenths = 1; tenths <= 10; ++tenths) {
      const float t = static_cast<float>(tenths) / 10;
      const QColor window = QColor::fromRgbF(base.redF() + (text.redF() - base.redF()) * t,
                                             base.greenF() + (text.greenF() - base.greenF()) * t,
                                             base.blueF() + (text.blueF() - base.blueF()) * t);
      if (edgeStandsOut(window) || tenths == 10) {
        palette.setColor(QPalette::Window, window);
        return;
      }
    }
  }
};

}  // namespace

const std::vector<int>& PlotWindow::defaultParameters() {
  static const std::vector<int> parameters = {6, 20};
  return parameters;
}

namespace {

constexpr char kParametersKey[] = "plot/parameters";

}  // namespace

std::vector<int> RememberedPlotParameters() {
  QSettings settings = UserSettings();
  if (!settings.contains(kParametersKey)) return PlotWindow::defaultParameters();
  // By caption, so that a list kept by another version of the catalogue
  // still names the same parameters; captions it does not hold are passed by.
  std::vector<int> parameters;
  for (const QString& caption : settings.value(kParametersKey).toStringList()) {
    const int parameter = ParameterCatalogue::findCaption(caption.toStdString());
    if (parameter >= 0 &&
        std::find(parameters.begin(), parameters.end(), parameter) == parameters.end())
      parameters.push_back(parameter);
  }
  std::sort(parameters.begin(), parameters.end());
  return parameters;
}

void RememberPlotParameters(const std::vector<int>& parameters) {
  QStringList captions;
  for (const int parameter : parameters)
    captions << QString::fromUtf8(ParameterCatalogue::caption(parameter));
  UserSettings().setValue(kParametersKey, captions);
}

PlotWindow::PlotWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), columns_(std::make_unique<PlotColumns>()) {
  setObjectName("PlotWindow");
  setWindowTitle("Plot");
  createControls();
  fitRangeFields();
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
  list_->setItemDelegate(new VisibleCheckBoxes(list_));
  connect(list_, &QListWidget::itemChanged, this, [this] {
    const std::vector<int> parameters = chosenParameters();
    followChosenParameters(parameters);
    canvas_->setParameters(parameters);
    emit chosenParametersChanged(parameters);
  });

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
    connect(field, &QLineEdit::returnPressed, this, &PlotWindow::applyRangeFields);
  }
  apply_ = new QPushButton("Apply");
  connect(apply_, &QPushButton::clicked, this, &PlotWindow::applyRangeFields);
  reset_ = new QPushButton("Reset");
  reset_->setObjectName("reset");
  reset_->setToolTip("Show the whole time range (Home)");
  connect(reset_, &QPushButton::clicked, this, &PlotWindow::resetRange);
  auto* home = new QShortcut(QKeySequence(Qt::Key_Home), this);
  connect(home, &QShortcut::activated, this, &PlotWindow::resetRange);

  imageWidth_ = new QSpinBox;
  imageHeight_ = new QSpinBox;
  for (QSpinBox* side : {imageWidth_, imageHeight_}) side->setRange(kMinImageSide, kMaxImageSide);
  imageWidth_->setValue(1200);
  imageHeight_->setValue(800);
  save_ = new QPushButton("Save Image…");
  save_->setObjectName("save");
  connect(save_, &QPushButton::clicked, this, &PlotWindow::chooseImageFile);

  // The range above the plot, the image below it: in two rows the window
  // stays narrow enough for a small screen with large fonts.
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel("From (UTC)"));
  bar->addWidget(from_);
  bar->addWidget(new QLabel("To"));
  bar->addWidget(to_);
  bar->addWidget(apply_);
  bar->addWidget(reset_);

  auto* splitter = new QSplitter;
  splitter->addWidget(list_);
  splitter->addWidget(canvas_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({170, 900});

  // Long texts never widen the window; the tooltip holds them whole too.
  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setTextFormat(Qt::PlainText);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // A message that says why a load failed is read in full: long texts
  // wrap onto further lines rather than end mid-word.
  status_->setWordWrap(true);
  hover_ = new QLabel;
  hover_->setObjectName("hover");
  hover_->setTextFormat(Qt::PlainText);
  hover_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hover_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bar->addWidget(hover_, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(new QLabel("Image"));
  bottom->addWidget(imageWidth_);
  bottom->addWidget(new QLabel("×"));
  bottom->addWidget(imageHeight_);
  bottom->addWidget(save_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(splitter, 1);
  layout->addLayout(bottom);
}

// Wide enough for the widest time the field takes, in the font it shows.
void PlotWindow::fitRangeFields() {
  const QString widest = "0000-00-00 00:00:00";
  for (QLineEdit* field : {from_, to_}) {
    const QMargins margins = field->textMargins();
    constexpr int kFrameAndSpace = 2 * 6;  // pixels: the frame and the text's margins
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(widest) + margins.left() +
                           margins.right() + kFrameAndSpace);
  }
}

std::size_t PlotWindow::decodeLogSet(PlotColumns& columns) {
  // As in the main window, only regular files are read: a FIFO or a device
  // in the set would hold the window.
  std::vector<std::string> logs;
  for (const std::string& path : logSet_)
    if (NotALogReason(path).empty()) logs.push_back(path);
  skippedLogs_ = logSet_.size() - logs.size();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::vector<PlotLoadFailure> failures =
      LoadPlotColumns(logs, columns, [this](const std::string& path) {
        setStatusText(QFile::decodeName(path.c_str()));
        // Paints the status line while a long set loads.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      });
  QApplication::restoreOverrideCursor();
  return failures.size();
}

void PlotWindow::takeColumns(std::unique_ptr<PlotColumns> columns) {
  // The canvas lets go of the old columns before they are freed.
  canvas_->setColumns(columns.get());
  columns_ = std::move(columns);
}

void PlotWindow::load(const std::vector<std::string>& logSet) {
  stopReading();
  logSet_ = logSet;
  fromStore_ = false;
  store_ = nullptr;
  archive_.clear();
  auto columns = std::make_unique<PlotColumns>(PlotParametersOf(chosenParameters()));
  failedLogs_ = decodeLogSet(*columns);
  takeColumns(std::move(columns));
  setStatusText(loadSummary());
}

namespace {

// A range of the archive in seconds since 1970; NaN for an open side.
std::pair<double, double> SecondsOf(const archive::TimeRange& range) {
  const auto seconds = [](std::int64_t ms, std::int64_t open) {
    return ms == open ? NAN : static_cast<double>(ms) / 1000;
  };
  return {seconds(range.fromMs, archive::TimeRange{}.fromMs),
          seconds(range.toMs, archive::TimeRange{}.toMs)};
}

}  // namespace

void PlotWindow::readArchive(const std::string& name, const archive::TimeRange& range,
                             PlotParameters parameters, Reading reading, ArchiveColumns done) {
  const auto [from, to] = SecondsOf(range);
  reading_ = reading;
  readName_ = name;
  setCursor(Qt::BusyCursor);
  setStatusText(QString::fromStdString("Reading " + archive::ShownArchiveName(name) + "…"));
  // The thread owns its copies of the name and range, the columns it fills
  // and, with the window, the stop of the stores it opens; it reaches the
  // window only through the link, which drops what it posts once the read
  // is let go (the window closed, another source). Letting it go stops its
  // stores, so that a wait on a server ends at once with its connection.
  auto stop = std::make_shared<archive::ArchiveStop>();
  archiveRead_.start(
      [this, name, from = from, to = to, parameters, stop,
       done = std::move(done)](BackgroundCall::Link& link) {
        auto columns = std::make_shared<std::unique_ptr<PlotColumns>>(
            std::make_unique<PlotColumns>(parameters));
        auto error = std::make_shared<const std::string>(LoadArchivePlotColumns(
            name, from, to, **columns, [&link](std::int64_t) { return !link.abandoned(); }, 2,
            kArchiveSplitFrames, stop.get()));
        link.post([this, columns, error, done] {
          reading_ = Reading::None;
          readName_.clear();
          unsetCursor();
          done(std::move(*columns), *error);
        });
      },
      [stop] { stop->stop(); });
}

void PlotWindow::stopReading() {
  if (reading_ == Reading::None) return;
  archiveRead_.abandon();
  reading_ = Reading::None;
  readName_.clear();
  unsetCursor();
}

void PlotWindow::showLoadFailure(const std::string& error) {
  // What became of the plot first: a reason too long for the line is read
  // in full in the tooltip.
  setStatusText("The plot is as it was: " + QString::fromStdString(error));
}

void PlotWindow::loadArchive(const std::string& name, const archive::TimeRange& range) {
  readArchive(name, range, PlotParametersOf(chosenParameters()), Reading::Source,
              [this, name, range](std::unique_ptr<PlotColumns> columns, const std::string& error) {
                if (!error.empty()) {
                  showLoadFailure(error);
                  return;
                }
                // An image never replaces the archive file.
                logSet_ = archive::IsPostgresArchiveName(name) ? std::vector<std::string>{}
                                                               : std::vector<std::string>{name};
                fromStore_ = false;
                store_ = nullptr;
                archive_ = name;
                archiveRange_ = range;
                failedLogs_ = 0;
                skippedLogs_ = 0;
                takeColumns(std::move(columns));
                // The range chosen, not the records beyond it that carry the
                // line on; where the records begin later or end earlier, the
                // records' own.
                const auto [from, to] = SecondsOf(range);
                if (!columns_->empty() && !(std::isnan(from) && std::isnan(to))) {
                  const auto [first, last] = FullTimeRange(*columns_);
                  canvas_->setRange(std::isnan(from) ? first : std::max(from, first),
                                    std::isnan(to) ? last : std::min(to, last));
                }
                setStatusText(loadSummary());
                // Parameters checked while the archive was read.
                followChosenParameters(chosenParameters());
              });
}

bool PlotWindow::followChosenParameters(const std::vector<int>& parameters) {
  const PlotParameters wanted = PlotParametersOf(parameters);
  for (int p = 0; p < kParameterCount; ++p)
    if (!wanted.test(static_cast<std::size_t>(p))) columns_->dropColumn(p);
  const PlotParameters missing = wanted & ~columns_->parameters();
  if (missing.none()) return true;
  if (fromStore_) {
    // The store is small: its records are taken again, the range kept.
    if (store_ != nullptr) showStore(*store_, recordingPath_);
    return columns_->parameters() == wanted;
  }
  // The set or the archive is read once more for the newly checked
  // parameters alone. The same source gives the same records; when it
  // changed in between (a log grew, the archive took frames), the plot
  // loads it anew.
  if (!archive_.empty()) {
    // An archive being loaded is read for every checked parameter once it
    // is in.
    if (reading_ == Reading::Source) return false;
    const std::string name = archive_;
    const archive::TimeRange range = archiveRange_;
    readArchive(name, range, missing, Reading::Parameters,
                [this, name, range](std::unique_ptr<PlotColumns> more, const std::string& error) {
                  if (!error.empty()) {
                    showLoadFailure(error);
                  } else if (columns_->adoptColumns(std::move(*more))) {
                    // Parameters cleared while they were read go again.
                    followChosenParameters(chosenParameters());
                    canvas_->update();
                    setStatusText(loadSummary());
                  } else {
                    loadArchive(name, range);
                  }
                });
    return false;
  }
  PlotColumns more(missing);
  const bool sameOutcome = decodeLogSet(more) == failedLogs_;
  if (fromStore_) return false;  // a reception began while the source was read
  if (sameOutcome && columns_->adoptColumns(std::move(more))) {
    canvas_->update();
    setStatusText(loadSummary());
    return true;
  }
  load(logSet_);
  return columns_->parameters() == wanted;
}

void PlotWindow::showStore(const RecordStore& records, const std::string& recordingPath) {
  // The recording is a log of the plot: an image never replaces it.
  logSet_ = recordingPath.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{recordingPath};
  fromStore_ = true;
  store_ = &records;
  recordingPath_ = recordingPath;
  stopReading();
  failedLogs_ = 0;
  skippedLogs_ = 0;
  const double t0 = canvas_->request().t0;
  const double t1 = canvas_->request().t1;
  const bool wholeRange =
      columns_->empty() || std::pair<double, double>(t0, t1) == FullTimeRange(*columns_);
  auto columns = std::make_unique<PlotColumns>(PlotParametersOf(chosenParameters()));
  PlotColumnsSink sink(*columns);
  for (std::int32_t position = 1; position <= records.recordCount(); ++position)
    sink.recordComplete(records.at(position));
  columns->finish();
  takeColumns(std::move(columns));
  if (!wholeRange) canvas_->setRange(t0, t1);
  setStatusText(loadSummary());
}

std::optional<PlotRecord> PlotWindow::recordAt(std::uint32_t position) const {
  const std::vector<std::uint32_t>& positions = columns_->positions();
  const auto found = std::find(positions.begin(), positions.end(), position);
  if (found == positions.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - positions.begin());
  PlotRecord record;
  record.position = position;
  record.time = columns_->times()[index];
  record.parameters = columns_->parameters();
  for (int parameter = 0; parameter < kParameterCount; ++parameter)
    if (columns_->holds(parameter))
      record.values[static_cast<std::size_t>(parameter)] = columns_->values(parameter)[index];
  return record;
}

QString PlotWindow::loadSummary() const {
  if (fromStore_) {
    QString text = QString("%1 received %2")
                       .arg(columns_->size())
                       .arg(columns_->size() == 1 ? "record" : "records");
    if (columns_->recordsWithoutTime() > 0)
      text += QString("; %1 without a usable reception time left out")
                  .arg(columns_->recordsWithoutTime());
    return text;
  }
  if (!archive_.empty()) {
    QString text = QString("%1 %2 from the archive %3")
                       .arg(columns_->size())
                       .arg(columns_->size() == 1 ? "record" : "records")
                       .arg(QString::fromStdString(archive::ShownArchiveName(archive_)));
    if (columns_->recordsWithoutTime() > 0)
      text += QString("; %1 without a usable reception time left out")
                  .arg(columns_->recordsWithoutTime());
    return text;
  }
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
  followChosenParameters(chosenParameters());
  canvas_->setParameters(chosenParameters());
}

void PlotWindow::showRange(double t0, double t1) {
  from_->setText(QString::fromStdString(FormatUtc(t0, 0)));
  to_->setText(QString::fromStdString(FormatUtc(t1, 0)));
  // The fields hold a valid range again.
  if (rangeErrorShown_) setStatusText(loadSummary());
}

void PlotWindow::resetRange() {
  canvas_->resetRange();
}

void PlotWindow::showRangeError(const QString& text) {
  setStatusText(text);
  rangeErrorShown_ = true;
}

bool PlotWindow::applyRangeFields() {
  const std::optional<double> t0 = ParseUtcText(from_->text().toStdString());
  const std::optional<double> t1 = ParseUtcText(to_->text().toStdString());
  if (!t0 || !t1) {
    showRangeError(NoTimeFieldText(!t0 ? "From" : "To"));
    return false;
  }
  if (!canvas_->setRange(*t0, *t1)) {
    showRangeError("To must lie after From");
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
  // Nor the archive being read.
  std::vector<std::string> inputs = logSet_;
  if (!readName_.empty() && !archive::IsPostgresArchiveName(readName_))
    inputs.push_back(readName_);
  OutputFile file;
  if (!file.open(QFile::encodeName(path).toStdString(), inputs)) {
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
  status_->setToolTip(text);
  rangeErrorShown_ = false;
}

}  // namespace quorvex
