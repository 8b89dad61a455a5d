#pragma once

#include <QBrush>
#include <QGraphicsItem>
#include <QPen>
#include <vector>

QT_BEGIN_NAMESPACE
class QAbstractSeries;
class QChart;
QT_END_NAMESPACE

namespace quorvex {

// The bars of the chart, painted by one item over the chart's plot area.
// Every bar stands on the zero line at its row's x position. One item for
// thousands of bars keeps a redraw cheap, where a bar series of the chart
// component makes and lays out one item per bar.
class BarItem : public QGraphicsItem {
 public:
  // `anchor` is a series on the chart's axes through which values map to
  // positions; the item lives as a child of `chart`.
  BarItem(QChart* chart, QAbstractSeries* anchor);

  // Values of rows 1 to n, row r standing at x = firstX + (r - 1) *
  // rowStep, each bar 2 * `halfWidth` rows wide.
  void setValues(std::vector<double> values, double halfWidth, double firstX = 0.0,
                 double rowStep = 1.0);
  const std::vector<double>& values() const { return values_; }

  void setPen(const QPen& pen);
  const QPen& pen() const { return pen_; }
  void setBrush(const QBrush& brush);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // Call when the plot area or the axes' ranges change.
  void plotChanged();

 private:
  QChart* chart_;
  QAbstractSeries* anchor_;
  std::vector<double> values_;
  double halfWidth_ = 0.35;
  double firstX_ = 0.0;
  double rowStep_ = 1.0;
  QPen pen_;
  QBrush brush_;
};

}  // namespace quorvex
