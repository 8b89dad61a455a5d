#include "window/chart_frame.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

#include "window/form_layout.h"

namespace quorvex {

namespace {

// The row axis keys its labels by text, yet rows of the same minute share a
// label text; each label gets its own count of zero-width spaces, which keeps
// it apart without showing.
constexpr QChar kInvisibleMark{0x200B};

QString ShownText(QString label) {
  return label.remove(kInvisibleMark);
}

// Row r stands at x = r - 1, as a bar series places its bars.
double RowX(std::int32_t row) {
  return row - 1;
}

}  // namespace

ChartFrame::ChartFrame(QWidget* parent) : QGroupBox(parent) {
  setObjectName("Frame1");
  setFont(form_layout::ChartFrameCaptionFont());
  createChart();
  createFormCheck();
}

ChartFrame::~ChartFrame() {
  // Series off the chart belong to this frame; those on it go with the chart.
  detachSeries();
  delete barSeries_;
  delete lineSeries_;
}

void ChartFrame::createChart() {
  chart_ = new QChart;
  chart_->legend()->hide();
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(0);

  barSeries_ = new QBarSeries;
  barSet_ = new QBarSet(QString());
  barSeries_->append(barSet_);
  lineSeries_ = new QLineSeries;

  chartView_ = new QChartView(chart_, this);
  chartView_->setObjectName("MSChart1");
  chartView_->setFont(form_layout::FormFont());
  chartView_->setToolTip("graphical value");
  chartView_->setGeometry(form_layout::kMSChart1.toPixels());
  chart_->setFont(form_layout::FormFont());
}

void ChartFrame::createFormCheck() {
  formCheck_ = new QCheckBox("B", this);
  formCheck_->setObjectName("Check1");
  formCheck_->setFont(form_layout::FormFont());
  formCheck_->setGeometry(form_layout::kCheck1.toPixels());
  // The box is only 25 pixels wide; a narrow gap keeps the "B" whole.
  formCheck_->setStyleSheet("QCheckBox { spacing: 2px; }");
  formCheck_->setChecked(true);
  // It lies over the chart's corner, in front of it.
  formCheck_->raise();
  connect(formCheck_, &QCheckBox::clicked, this, &ChartFrame::formClicked);
}

ChartForm ChartFrame::chosenForm() const {
  return formCheck_->isChecked() ? ChartForm::Bars : ChartForm::Line;
}

void ChartFrame::detachSeries() {
  for (QAbstractSeries* series : chart_->series()) chart_->removeSeries(series);
  for (QAbstractAxis* axis : chart_->axes()) {
    chart_->removeAxis(axis);
    delete axis;
  }
  rowAxis_ = nullptr;
  valueAxis_ = nullptr;
}

void ChartFrame::draw(const ChartPlan& plan) {
  // The series is filled while it is off the chart, so the chart lays out
  // its items once instead of once per value.
  detachSeries();
  rowAxis_ = createRowAxis(plan);
  valueAxis_ = new QValueAxis;
  valueAxis_->setLabelsFont(form_layout::FormFont());
  setValueRange(plan);
  chart_->addAxis(rowAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  if (plan.form == ChartForm::Bars)
    showBars(plan);
  else
    showLine(plan);
}

QCategoryAxis* ChartFrame::createRowAxis(const ChartPlan& plan) const {
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setLabelsFont(form_layout::FormFont());
  axis->setLabelsAngle(-90);
  axis->setTruncateLabels(false);
  axis->setStartValue(RowX(1) - 0.5);
  int mark = 0;
  for (const ChartRowLabel& label : plan.labels)
    axis->append(QString::fromLatin1(label.text) + QString(mark++, kInvisibleMark),
                 RowX(label.row));
  axis->setRange(RowX(1) - 0.5, RowX(std::max(plan.rowCount(), 1)) + 0.5);
  return axis;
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
  valueAxis_->setRange(low, high);
  valueAxis_->applyNiceNumbers();
}

void ChartFrame::showBars(const ChartPlan& plan) {
  // The series goes onto the chart empty and gets its values once its axes
  // stand, so the chart lays out its bars once, not once per change.
  barSet_->remove(0, barSet_->count());
  chart_->addSeries(barSeries_);
  barSeries_->attachAxis(rowAxis_);
  barSeries_->attachAxis(valueAxis_);
  // The chart's theme gives the bars their colour once they are on it.
  QPen outline(barSet_->color().darker(150));
  outline.setWidthF(plan.penWidth);
  barSet_->setPen(outline);
  barSet_->append(QList<qreal>(plan.values.begin(), plan.values.end()));
}

void ChartFrame::showLine(const ChartPlan& plan) {
  lineSeries_->clear();
  chart_->addSeries(lineSeries_);
  lineSeries_->attachAxis(rowAxis_);
  lineSeries_->attachAxis(valueAxis_);
  QPen pen = lineSeries_->pen();
  pen.setWidthF(plan.penWidth);
  lineSeries_->setPen(pen);
  QList<QPointF> points;
  points.reserve(plan.rowCount());
  for (std::int32_t row = 1; row <= plan.rowCount(); ++row)
    points.append(QPointF(RowX(row), plan.values[row - 1]));
  lineSeries_->replace(points);
}

ChartForm ChartFrame::shownForm() const {
  return chart_->series().contains(lineSeries_) ? ChartForm::Line : ChartForm::Bars;
}

int ChartFrame::shownRowCount() const {
  if (chart_->series().contains(lineSeries_)) return static_cast<int>(lineSeries_->count());
  if (chart_->series().contains(barSeries_)) return static_cast<int>(barSet_->count());
  return 0;
}

double ChartFrame::shownPenWidth() const {
  if (chart_->series().contains(lineSeries_)) return lineSeries_->pen().widthF();
  return barSet_->pen().widthF();
}

std::vector<double> ChartFrame::shownValues() const {
  std::vector<double> values;
  if (chart_->series().contains(lineSeries_)) {
    for (const QPointF& point : lineSeries_->points()) values.push_back(point.y());
  } else if (chart_->series().contains(barSeries_)) {
    for (int i = 0; i < barSet_->count(); ++i) values.push_back(barSet_->at(i));
  }
  return values;
}

std::vector<std::pair<int, QString>> ChartFrame::shownLabels() const {
  std::vector<std::pair<int, QString>> labels;
  if (rowAxis_ == nullptr) return labels;
  for (const QString& label : rowAxis_->categoriesLabels()) {
    const int row = static_cast<int>(rowAxis_->endValue(label)) + 1;
    labels.emplace_back(row, ShownText(label));
  }
  return labels;
}

}  // namespace quorvex
