#include "window/chart/chart_frame.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGraphicsEllipseItem>
#include <QPen>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHelpEvent>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPen>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "analysis/value_axis.h"
#include "window/chart/bar_item.h"
#include "window/chart/row_axis.h"
#include "window/layout/form_layout.h"

namespace quorvex {

namespace {

// `pen` drawn with the zero width where it is one pixel wide.
QPen HairlinePen(QPen pen) {
  if (pen.widthF() == 1.0) pen.setWidthF(0.0);
  return pen;
}

// The count of marks a value axis starts with.
constexpr int kDefaultTickCount = 5;

// Half the width of a bar, in rows.
constexpr double kBarHalfWidth = 0.35;
// The bars' colour, that of the chart's first series.
const QColor kBarColour{0x20, 0x9f, 0xdf};

}  // namespace

ChartFrame::ChartFrame(QWidget* parent) : QGroupBox(parent) {
  setObjectName("Frame1");
  setFont(form_layout::ChartFrameCaptionFont());
  createChart();
  createFormCheck();
}

ChartFrame::~ChartFrame() {
  // Series off the chart belong to this frame; those on it go with the chart.
  for (QAbstractSeries* series : chart_->series()) chart_->removeSeries(series);
  delete barAnchor_;
  delete lineSeries_;
  if (!chart_->axes().contains(rowScale_)) {
    delete rowScale_;
    delete valueAxis_;
  }
}

void ChartFrame::createChart() {
  chart_ = new QChart;
  chart_->legend()->hide();
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(0);
  chart_->setLocalizeNumbers(true);

  barAnchor_ = new QLineSeries;
  barAnchor_->setPen(Qt::NoPen);
  lineSeries_ = new QLineSeries;
  barItem_ = new BarItem(chart_, barAnchor_);
  barItem_->setBrush(kBarColour);
  barItem_->hide();
  createAxes();
  rowAxis_ = std::make_unique<RowAxis>(chart_, rowScale_->labelsFont());
  // The record on show: a dark ring with a white one inside, seen on a bar,
  // on the line and on the background alike.
  constexpr double kMarkRadius = 4.5;  // pixels
  mark_ = new QGraphicsEllipseItem(-kMarkRadius, -kMarkRadius, 2 * kMarkRadius, 2 * kMarkRadius,
                                   chart_);
  mark_->setPen(QPen(Qt::black, 2));
  mark_->setBrush(Qt::NoBrush);
  mark_->setZValue(10);  // over the bars and the line
  auto* inner = new QGraphicsEllipseItem(-kMarkRadius + 1.5, -kMarkRadius + 1.5,
                                         2 * kMarkRadius - 3, 2 * kMarkRadius - 3, mark_);
  inner->setPen(QPen(Qt::white, 1));
  mark_->hide();
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    barItem_->plotChanged();
    rowAxis_->place();
    if (chart_->series().contains(lineSeries_)) fillLine();
    placeMark();
  });
  // The background follows the chart's size, which may change without the
  // plot area moving.
  connect(chart_, &QGraphicsWidget::geometryChanged, this, [this] { rowAxis_->place(); });

  chartView_ = new QChartView(chart_, this);
  chartView_->setObjectName("MSChart1");
  chartView_->setFont(form_layout::FormFont());
  chartView_->setToolTip("graphical value");
  // A drawing changes the whole chart; the view repaints all of it rather
  // than work out, item by item, the region the hundreds of moved labels,
  // ticks and grid lines cover.
  chartView_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  // Nor does its scene keep an index of where its items stand, which every
  // drawing would rebuild for the items it moves.
  chartView_->scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
  chartView_->setGeometry(form_layout::kMSChart1.toPixels());
  // A click on the chart gives it the keyboard focus, so the navigator's
  // keys work there too.
  chartView_->setFocusPolicy(Qt::ClickFocus);
  chartView_->viewport()->installEventFilter(this);
  chart_->setFont(form_layout::FormFont());
}

// The axes are made once and go on the chart with the first drawing; the
// empty chart before it shows none.
void ChartFrame::createAxes() {
  // An axis of no categories, which lays nothing out and draws nothing.
  rowScale_ = new QCategoryAxis;
  rowScale_->setLabelsFont(form_layout::FormFont());
  rowScale_->setLabelsVisible(false);
  rowScale_->setLineVisible(false);
  rowScale_->setGridLineVisible(false);
  rowScale_->setStartValue(0.0);
  rowScale_->setRange(0.0, 1.0);
  valueAxis_ = new QValueAxis;
  valueAxis_->setLabelsFont(form_layout::FormFont());
}

void ChartFrame::createFormCheck() {
  formCheck_ = new QCheckBox("B", this);
  formCheck_->setObjectName("Check1");
  formCheck_->setFont(form_layout::FormFont());
  formCheck_->setGeometry(form_layout::kCheck1.toPixels());
  // The box is only 25 pixels wide; a narrow gap keeps the "B" whole.
  formCheck_->setStyleSheet("QCheckBox { spacing: 2px; }");
  // A widget with a style sheet takes no palette from its parent: it is
  // given the window's light one, so that its box and letter stay readable
  // under a dark desktop palette.
  formCheck_->setPalette(
      form_layout::LightPalette(formCheck_->palette(), form_layout::kBackground));
  formCheck_->setChecked(true);
  // It lies over the chart's corner, in front of it.
  formCheck_->raise();
  connect(formCheck_, &QCheckBox::clicked, this, &ChartFrame::formClicked);
}

ChartForm ChartFrame::chosenForm() const {
  return formCheck_->isChecked() ? ChartForm::Bars : ChartForm::Line;
}

// Puts `series` on the chart, on both axes, in place of the other one.
void ChartFrame::showSeries(QAbstractSeries* series) {
  for (QAbstractSeries* shown : chart_->series())
    if (shown != series) chart_->removeSeries(shown);
  if (!chart_->series().contains(series)) {
    chart_->addSeries(series);
    series->attachAxis(rowScale_);
    series->attachAxis(valueAxis_);
  }
}

void ChartFrame::draw(const ChartPlan& plan) {
  // Nothing of the former drawing stays in sight while this one is set up.
  barItem_->hide();
  if (!chart_->axes().contains(rowScale_)) {
    chart_->addAxis(rowScale_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    // The theme's one-pixel lines drawn with the zero-width pen, which
    // paints the same pixels: the bounds of a line of a wider pen are
    // worked out by stroking its outline, for each grid line and tick at
    // every painting.
    valueAxis_->setGridLinePen(HairlinePen(valueAxis_->gridLinePen()));
    valueAxis_->setLinePen(HairlinePen(valueAxis_->linePen()));
    // The row axis is drawn as the theme would draw it.
    rowAxis_->setLook(HairlinePen(rowScale_->linePen()), HairlinePen(rowScale_->gridLinePen()),
                      rowScale_->labelsBrush());
  }
  // The value axis writes numbers as the value boxes do, in the user's
  // locale; setting it anew would lay the whole chart out again.
  if (chart_->locale() != QLocale()) chart_->setLocale(QLocale());
  // The line of the former drawing would be mapped again to the new range
  // for nothing.
  if (chart_->series().contains(lineSeries_)) lineSeries_->clear();
  // The axes and their items stay; the row axis changes only where the rows
  // or their labels do, not from one parameter to the next, and a new value
  // range lays out the value axis alone where its labels keep their size.
  setRowLabels(plan);
  setValueRange(plan);
  if (plan.form == ChartForm::Bars)
    showBars(plan);
  else
    showLine(plan);
  // The chart is laid out here rather than when control returns to the
  // event loop, where the toolkit may paint first: that painting would show
  // the new values under the former labels. The line is filled for the plot
  // area the layout leaves, once.
  if (chart_->layout() != nullptr) chart_->layout()->activate();
  rowAxis_->place();
  if (plan.form == ChartForm::Line) fillLine();
  placeMark();
}

void ChartFrame::markRow(int row) {
  markedRow_ = row;
  placeMark();
}

void ChartFrame::placeMark() {
  QAbstractSeries* series = shownSeries();
  const int rows = shownRowCount();
  if (series == nullptr || markedRow_ < 1 || markedRow_ > rows) {
    mark_->hide();
    return;
  }
  const double value = chart_->series().contains(lineSeries_)
                           ? lineValues_[static_cast<std::size_t>(markedRow_ - 1)]
                           : barItem_->values()[static_cast<std::size_t>(markedRow_ - 1)];
  mark_->setPos(chart_->mapToPosition(QPointF(RowX(markedRow_, rows), value), series));
  mark_->show();
}

std::optional<QPoint> ChartFrame::markPosition() const {
  if (!mark_->isVisible()) return std::nullopt;
  return chartView_->mapFromScene(mark_->scenePos());
}

void ChartFrame::setRowLabels(const ChartPlan& plan) {
  std::vector<std::pair<int, QString>> labels;
  labels.reserve(plan.labels.size());
  for (const ChartRowLabel& label : plan.labels)
    labels.emplace_back(label.row, QString::fromLatin1(label.text));
  rowAxis_->setLabels(std::move(labels), plan.rowCount());
}

void ChartFrame::setValueRange(const ChartPlan& plan) {
  double low = 0.0;
  double high = 0.0;
  if (!plan.values.empty()) {
    const auto [minimum, maximum] = std::minmax_element(plan.values.begin(), plan.values.end());
    low = std::min(low, *minimum);
    high = std::max(high, *maximum);
  }
  if (low == high) high = low + 1.0;
  // The round range starts from the default count of marks every time; the
  // chart's axis only takes the outcome, so a drawing over the same range
  // lays nothing out again.
  const RoundRange range = WidenToRoundRange(low, high, kDefaultTickCount);
  const ValueAxisTicks ticks = PlanValueAxisTicks(plan, range.low, range.high, range.markCount);
  const QString format = QString("%.%1f").arg(ticks.decimals);
  // An axis on the chart whose labels grow or shrink with a new range lays
  // the whole chart out at once, and again when control returns to the
  // event loop; labels told beforehand that they change are laid out only
  // then. Where they keep their width, only the axis itself is laid out.
  const double width = widestValueLabel(range.low, range.high, ticks);
  if (width != valueLabelWidth_ || valueAxis_->labelFormat() != format) {
    valueLabelWidth_ = width;
    valueAxis_->setLabelFormat(format);
  }
  valueAxis_->setTickCount(ticks.count);
  valueAxis_->setRange(range.low, range.high);
}

// The width of the widest value label over `low` to `high`, with the texts
// the axis writes: evenly spaced marks in the chart's locale.
double ChartFrame::widestValueLabel(double low, double high, const ValueAxisTicks& ticks) const {
  const QFontMetricsF metrics(valueAxis_->labelsFont());
  double widest = 0.0;
  for (int mark = 0; mark < ticks.count; ++mark) {
    const double value = low + mark * (high - low) / (ticks.count - 1);
    widest = std::max(widest,
                      metrics.horizontalAdvance(chart_->locale().toString(value, 'f', ticks.decimals)));
  }
  return widest;
}

void ChartFrame::showBars(const ChartPlan& plan) {
  showSeries(barAnchor_);
  QPen outline(kBarColour.darker(150));
  outline.setWidthF(plan.penWidth);
  barItem_->setPen(outline);
  barItem_->setValues(plan.values, kBarHalfWidth, RowX(1, plan.rowCount()),
                      1.0 / std::max(plan.rowCount(), 1));
  barItem_->show();
}

void ChartFrame::showLine(const ChartPlan& plan) {
  showSeries(lineSeries_);
  QPen pen = lineSeries_->pen();
  pen.setWidthF(plan.penWidth);
  lineSeries_->setPen(pen);
  lineValues_ = plan.values;
  lineColumns_ = -1;
}

// A line of more points than twice the plot's pixel columns keeps, per
// column, only its lowest and highest point, in row order: the stroke
// covers the same pixels, and is drawn through a few hundred points
// instead of ten thousand.
void ChartFrame::fillLine() {
  const auto rowCount = static_cast<std::int32_t>(lineValues_.size());
  const int width = static_cast<int>(std::ceil(chart_->plotArea().width()));
  const int columns = width > 0 && rowCount > 2 * width ? width : 0;
  if (columns == lineColumns_) return;
  lineColumns_ = columns;
  QList<QPointF> points;
  if (columns == 0) {
    points.reserve(rowCount);
    for (std::int32_t row = 1; row <= rowCount; ++row)
      points.append(QPointF(RowX(row, rowCount), lineValues_[row - 1]));
  } else {
    points.reserve(2 * columns + 2);
    std::int32_t row = 1;
    for (int column = 0; column < columns && row <= rowCount; ++column) {
      // The rows whose place lies in this column.
      const auto end = static_cast<std::int32_t>(
          std::min<std::int64_t>(rowCount, static_cast<std::int64_t>(column + 1) * rowCount / columns));
      if (end < row) continue;
      std::int32_t low = row;
      std::int32_t high = row;
      for (std::int32_t r = row + 1; r <= end; ++r) {
        if (lineValues_[r - 1] < lineValues_[low - 1]) low = r;
        if (lineValues_[r - 1] > lineValues_[high - 1]) high = r;
      }
      const std::int32_t first = std::min(low, high);
      const std::int32_t second = std::max(low, high);
      points.append(QPointF(RowX(first, rowCount), lineValues_[first - 1]));
      if (second != first)
        points.append(QPointF(RowX(second, rowCount), lineValues_[second - 1]));
      row = end + 1;
    }
  }
  lineSeries_->replace(points);
}

QAbstractSeries* ChartFrame::shownSeries() const {
  if (chart_->series().contains(lineSeries_)) return lineSeries_;
  if (chart_->series().contains(barAnchor_) && barItem_->isVisible()) return barAnchor_;
  return nullptr;
}

int ChartFrame::rowAt(const QPoint& point) const {
  QAbstractSeries* series = shownSeries();
  if (series == nullptr) return 0;
  const QPointF inChart = chart_->mapFromScene(chartView_->mapToScene(point));
  if (!chart_->plotArea().contains(inChart)) return 0;
  const double x = chart_->mapToValue(inChart, series).x();
  const int row = RowAtX(x, shownRowCount());
  return row >= 1 && row <= shownRowCount() ? row : 0;
}

QPoint ChartFrame::rowPosition(int row) const {
  QAbstractSeries* series = shownSeries();
  if (series == nullptr || row < 1 || row > shownRowCount()) return {};
  const QPointF inChart =
      chart_->mapToPosition(QPointF(RowX(row, shownRowCount()), shownValues()[row - 1]), series);
  return chartView_->mapFromScene(chart_->mapToScene(inChart));
}

QString ChartFrame::toolTipAt(const QPoint& point) const {
  const int row = rowAt(point);
  const QString text = row > 0 && rowToolTip_ ? rowToolTip_(row) : QString();
  return text.isEmpty() ? chartView_->toolTip() : text;
}

bool ChartFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chartView_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const int row = mouse->button() == Qt::LeftButton ? rowAt(mouse->position().toPoint()) : 0;
      if (row > 0) emit rowClicked(row);
    } else if (event->type() == QEvent::ToolTip) {
      const auto* help = static_cast<QHelpEvent*>(event);
      QToolTip::showText(help->globalPos(), toolTipAt(help->pos()), chartView_->viewport());
      return true;
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

QStringList ChartFrame::shownValueLabels() const {
  // The axis labels are text items of the chart; the value axis's stand
  // left of the plot area.
  std::vector<std::pair<double, QString>> labels;
  for (QGraphicsItem* item : chart_->childItems()) {
    for (QGraphicsItem* child : item->childItems()) {
      auto* text = dynamic_cast<QGraphicsTextItem*>(child);
      if (text == nullptr || !text->isVisible()) continue;
      const QRectF place = text->mapRectToItem(chart_, text->boundingRect());
      if (place.right() <= chart_->plotArea().left() + 1)
        labels.emplace_back(-place.center().y(), text->toPlainText());
    }
  }
  std::sort(labels.begin(), labels.end());
  QStringList texts;
  for (const auto& label : labels) texts << label.second;
  return texts;
}

ChartForm ChartFrame::shownForm() const {
  return chart_->series().contains(lineSeries_) ? ChartForm::Line : ChartForm::Bars;
}

int ChartFrame::shownRowCount() const {
  if (chart_->series().contains(lineSeries_)) return static_cast<int>(lineValues_.size());
  if (barItem_->isVisible()) return static_cast<int>(barItem_->values().size());
  return 0;
}

double ChartFrame::shownPenWidth() const {
  if (chart_->series().contains(lineSeries_)) return lineSeries_->pen().widthF();
  return barItem_->pen().widthF();
}

std::vector<double> ChartFrame::shownValues() const {
  std::vector<double> values;
  if (chart_->series().contains(lineSeries_)) {
    values = lineValues_;
  } else if (barItem_->isVisible()) {
    values = barItem_->values();
  }
  return values;
}

std::vector<std::pair<int, QString>> ChartFrame::shownLabels() const {
  return rowAxis_->labels();
}

}  // namespace quorvex
