#pragma once

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QHash>
#include <QLineF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "window/chart/row_label_item.h"

QT_BEGIN_NAMESPACE
class QChart;
class QPen;
QT_END_NAMESPACE

namespace quorvex {

class LineItem;

// The type of the items that draw the row axis's lines, as the toolkit's
// custom items number theirs.
inline constexpr int kRowAxisLineItemType = 65536 + 1;  // QGraphicsItem::UserType + 1

// The pixels a one-pixel (zero-width) pen with square caps paints for
// `line`, given in device coordinates, where the line is vertical or
// horizontal: as one rectangle. The painter's stroker walks such a line
// pixel by pixel in 26.6 fixed point: it covers the pixel column (row) its
// coordinate falls into, from the pixel of its first end to that of its
// last, both included. Nothing where the line is slanted or a point.
std::optional<QRect> AxisAlignedHairline(const QLineF& line);

// The chart's background: a rectangle item, painted as such, but where its
// brush is a gradient over the item's box whose stops are all one opaque
// colour (the light theme's, white to white) and it has no pen, the pixels
// the painter fills for it are filled with that colour. The painter works
// such a gradient out pixel by pixel and hands a tall area of it in pieces
// to its pool of threads, which each painting then waits for.
class ChartBackgroundItem : public QGraphicsRectItem {
 public:
  using QGraphicsRectItem::QGraphicsRectItem;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

// The row axis under the chart's plot area: its line, a tick and a grid line
// at every labelled row, and the row labels, read upwards, each centred on
// its tick.
//
// The chart component lays the labels of a category axis out as rich text
// and keeps the sizes of only 32 texts, while a drawing has about 46 labels
// and as many categories: every label of every drawing was laid out three
// times over, and every new category laid the chart out again, which made
// most of an Open of many logs. Here the lines are drawn by two items and
// the labels are plain text items, all placed where the component placed
// its own, pixel for pixel; the component's axis beneath maps rows to x and
// draws nothing, and the chart keeps a band below it as high as the
// component's labels took. The band is made by a wider bottom margin of the
// chart's layout, which would cut the chart's background short; the
// background is therefore drawn here, where the chart drew it.
class RowAxis {
 public:
  // `chart` draws its background no more; `font` is that of the labels.
  RowAxis(QChart* chart, const QFont& font);
  ~RowAxis();
  RowAxis(const RowAxis&) = delete;
  RowAxis& operator=(const RowAxis&) = delete;

  // The labels of rows (1-based) of `rowCount`, each at its row's RowX
  // across the plot. Sets the band's height. Labels the same as before
  // change nothing on the chart.
  void setLabels(std::vector<std::pair<int, QString>> labels, int rowCount);
  const std::vector<std::pair<int, QString>>& labels() const { return labels_; }

  // The pens of the axis line and ticks and of the grid lines, and the
  // labels' colour: those the chart's theme gives an axis.
  void setLook(const QPen& line, const QPen& grid, const QBrush& labels);

  // Places everything for the chart's geometry and plot area.
  void place();

 private:
  // Where row `row` stands in the plot.
  double rowX(const QRectF& plot, int row) const;
  void placeLines(const QRectF& plot);
  // What a label of `text` takes in the chart component: its width across
  // the axis (the text's advance with the margins of a rich-text label).
  double labelLength(const QString& text);
  // A label's height along the axis.
  double lineHeight();

  QChart* chart_;
  QFont font_;
  QFontMetricsF metrics_;
  // Lengths of texts met before: times of day and row numbers recur from
  // one drawing to the next.
  QHash<QString, double> lengths_;
  double lineHeight_ = -1.0;  // a label's height along the axis, once known
  ChartBackgroundItem* background_;
  LineItem* grid_;
  LineItem* line_;  // the axis line and the ticks
  qreal defaultMargins_[4];  // the chart layout's own: left, top, right, bottom
  std::vector<std::pair<int, QString>> labels_;
  int rowCount_ = 0;
  double band_ = 0.0;
  QBrush brush_{Qt::black};
  LabelLayouts layouts_;
  std::vector<RowLabelItem*> items_;  // one per label, kept for reuse
};

}  // namespace quorvex
