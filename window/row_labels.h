#pragma once

#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRectF>
#include <QString>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
QT_END_NAMESPACE

namespace quorvex {

// The row labels under the chart's plot area, read upwards from the row
// axis, each centred on its row's tick.
//
// The chart component lays its axis labels out as rich text and keeps the
// sizes of only 32 texts, while a drawing has about 46 labels: every label
// of every drawing was laid out three times over, which made most of an
// Open of many logs. Here the labels are plain text items, placed where
// the component placed its own (same size, pixel for pixel the same
// glyphs): the row axis draws ticks and grid lines but no labels, and the
// chart keeps a band below it as high as the component's labels took.
// The band is made by a wider bottom margin of the chart's layout, which
// would cut the chart's background short; the background is therefore
// drawn here, where the chart drew it.
class RowLabels {
 public:
  // `chart` draws its background no more; `font` is that of the labels.
  RowLabels(QChart* chart, const QFont& font);
  RowLabels(const RowLabels&) = delete;
  RowLabels& operator=(const RowLabels&) = delete;

  // The labels of rows (1-based) of `rowCount`; a row r stands at x =
  // (r - 0.5) / rowCount of the plot's width. Sets the band's height.
  void setLabels(std::vector<std::pair<int, QString>> labels, int rowCount);
  const std::vector<std::pair<int, QString>>& labels() const { return labels_; }

  // The labels' colour, the row axis's.
  void setBrush(const QBrush& brush);

  // Places labels and background for the chart's geometry and plot area.
  void place();

  // The texts of the labels as shown, left to right, and where each stands
  // in the chart.
  std::vector<std::pair<QRectF, QString>> shownItems() const;

  // What a label of `text` takes in the chart component: its width across
  // the axis (the text's advance with the margins of a rich-text label).
  double labelLength(const QString& text);

 private:
  QChart* chart_;
  QFont font_;
  QFontMetricsF metrics_;
  // Lengths of texts met before: times of day and row numbers recur from
  // one drawing to the next.
  QHash<QString, double> lengths_;
  double lineHeight_;  // a label's height along the axis
  QGraphicsRectItem* background_;
  qreal defaultMargins_[4];  // the chart layout's own: left, top, right, bottom
  std::vector<std::pair<int, QString>> labels_;
  int rowCount_ = 0;
  double band_ = 0.0;
  QBrush brush_{Qt::black};
  std::vector<QGraphicsSimpleTextItem*> items_;  // one per label, kept for reuse
};

}  // namespace quorvex
