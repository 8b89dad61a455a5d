#pragma once

#include <QGroupBox>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "window/chart/chart_plan.h"

class QCheckBox;
class QGraphicsEllipseItem;

QT_BEGIN_NAMESPACE
class QAbstractSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace quorvex {

class BarItem;
class RowAxis;

// The chart frame Frame1: the chart MSChart1 and, over its lower right
// corner, the check box Check1 ("B") that chooses bars or a line. It draws
// the plans it is given and forwards clicks on the check box.
class ChartFrame : public QGroupBox {
  Q_OBJECT

 public:
  explicit ChartFrame(QWidget* parent = nullptr);
  ~ChartFrame() override;

  ChartForm chosenForm() const;
  void draw(const ChartPlan& plan);

  // What the chart shows now, read back from the chart itself.
  ChartForm shownForm() const;
  int shownRowCount() const;
  double shownPenWidth() const;
  std::vector<double> shownValues() const;
  // Labelled rows (1-based) with their texts as the user reads them.
  std::vector<std::pair<int, QString>> shownLabels() const;

  QChartView* chartView() const { return chartView_; }
  QCheckBox* formCheck() const { return formCheck_; }
  // The texts of the value axis's labels as the chart shows them.
  QStringList shownValueLabels() const;

  // The row (1-based) drawn nearest to `point` of the chart view's
  // viewport, or 0 where the point is outside the plot area or no row is
  // drawn.
  int rowAt(const QPoint& point) const;
  // Where row `row`'s bar top or line point stands in the viewport.
  QPoint rowPosition(int row) const;
  // Marks row `row` (1-based), the record on show, with a small ring on its
  // bar's top or its point, through every drawing until another row is
  // marked; a row that is not drawn shows no mark.
  void markRow(int row);
  // Where the mark stands in the viewport, or nothing while none shows.
  std::optional<QPoint> markPosition() const;
  // The tooltip over a row; elsewhere the chart keeps its own.
  void setRowToolTip(std::function<QString(int row)> toolTip) { rowToolTip_ = std::move(toolTip); }
  QString toolTipAt(const QPoint& point) const;

 signals:
  void formClicked();
  // A click on a bar or a point of the line.
  void rowClicked(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createChart();
  void createFormCheck();
  void createAxes();
  void setRowLabels(const ChartPlan& plan);
  void setValueRange(const ChartPlan& plan);
  double widestValueLabel(double low, double high, const ValueAxisTicks& ticks) const;
  void showSeries(QAbstractSeries* series);
  void showBars(const ChartPlan& plan);
  void showLine(const ChartPlan& plan);
  void fillLine();
  QAbstractSeries* shownSeries() const;
  void placeMark();

  QChartView* chartView_ = nullptr;
  QChart* chart_ = nullptr;
  QCheckBox* formCheck_ = nullptr;
  // The two series live here and are handed to the chart in turn; a series
  // that is not on the chart is owned by this frame.
  // The bars are painted by one item of our own over the plot area; an empty
  // series on the axes maps their values to positions.
  QLineSeries* barAnchor_ = nullptr;
  BarItem* barItem_ = nullptr;
  QLineSeries* lineSeries_ = nullptr;
  // The line's values, one per row; the series itself may hold fewer points.
  std::vector<double> lineValues_;
  int lineColumns_ = 0;  // pixel columns the series' points were chosen for; 0 for all points
  // Maps rows to x for the series and draws nothing; rowAxis_ draws the axis.
  QCategoryAxis* rowScale_ = nullptr;
  std::unique_ptr<RowAxis> rowAxis_;
  QValueAxis* valueAxis_ = nullptr;
  double valueLabelWidth_ = -1.0;  // of the widest value label shown
  std::function<QString(int row)> rowToolTip_;
  QGraphicsEllipseItem* mark_ = nullptr;  // a child of the chart
  int markedRow_ = 0;
};

}  // namespace quorvex
