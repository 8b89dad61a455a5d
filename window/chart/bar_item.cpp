#include "window/chart/bar_item.h"

#include <QChart>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quorvex {

namespace {

// The pixels (row and column numbers) whose centres lie in `area`, as
// first and last, along one axis.
std::pair<int, int> CentresIn(qreal low, qreal high) {
  return {static_cast<int>(std::ceil(low - 0.5)), static_cast<int>(std::ceil(high - 0.5)) - 1};
}

// The region that `outlined` shapes stroked with a pen `penWidth` wide and
// `filled` areas cover, as rectangles of whole pixels: per pixel column from
// its highest to its lowest covered pixel.
QList<QRect> OutlinedMass(const QList<QRectF>& outlined, const QList<QRectF>& filled,
                             qreal penWidth) {
  QList<QRectF> areas;
  areas.reserve(outlined.size() + filled.size());
  for (const QRectF& shape : outlined)
    areas.append(shape.adjusted(-penWidth / 2, -penWidth / 2, penWidth / 2, penWidth / 2));
  areas.append(filled);
  QList<QRect> parts;
  if (areas.isEmpty()) return parts;
  int first = std::numeric_limits<int>::max();
  int last = std::numeric_limits<int>::min();
  for (const QRectF& area : areas) {
    const auto [left, right] = CentresIn(area.left(), area.right());
    first = std::min(first, left);
    last = std::max(last, right);
  }
  if (last < first) return parts;
  // Top and bottom pixel per column; top > bottom where nothing is covered.
  std::vector<int> top(static_cast<std::size_t>(last - first + 1), std::numeric_limits<int>::max());
  std::vector<int> bottom(top.size(), std::numeric_limits<int>::min());
  for (const QRectF& area : areas) {
    const auto [left, right] = CentresIn(area.left(), area.right());
    const auto [high, low] = CentresIn(area.top(), area.bottom());
    if (low < high) continue;
    for (int x = left; x <= right; ++x) {
      const auto at = static_cast<std::size_t>(x - first);
      top[at] = std::min(top[at], high);
      bottom[at] = std::max(bottom[at], low);
    }
  }
  // The runs of covered columns change only on lines where a column's
  // coverage starts or ends; between two such lines they stand as
  // rectangles, filled line by line at full speed.
  std::vector<int> changes;
  changes.reserve(2 * top.size());
  for (std::size_t at = 0; at < top.size(); ++at) {
    if (top[at] > bottom[at]) continue;
    changes.push_back(top[at]);
    changes.push_back(bottom[at] + 1);
  }
  std::sort(changes.begin(), changes.end());
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
  std::vector<std::pair<int, int>> shown;  // the runs in progress, first and last column
  std::vector<std::pair<int, int>> runs;
  qsizetype firstOpen = 0;  // the rectangles of the runs in progress start here
  for (const int y : changes) {
    runs.clear();
    for (std::size_t at = 0; at < top.size(); ++at) {
      if (top[at] > y || bottom[at] < y) continue;
      const int x = first + static_cast<int>(at);
      if (!runs.empty() && runs.back().second == x - 1)
        runs.back().second = x;
      else
        runs.emplace_back(x, x);
    }
    if (runs == shown) continue;
    for (qsizetype index = firstOpen; index < parts.size(); ++index) parts[index].setBottom(y - 1);
    firstOpen = parts.size();
    for (const auto& [left, right] : runs) parts.append(QRect(QPoint(left, y), QPoint(right, y)));
    std::swap(shown, runs);
  }
  return parts;
}

}  // namespace

BarItem::BarItem(QChart* chart, QAbstractSeries* anchor)
    : QGraphicsItem(chart), chart_(chart), anchor_(anchor) {
  // Above the grid, beside where the chart's own series stand.
  setZValue(5);
}

void BarItem::setValues(std::vector<double> values, double halfWidth, double firstX,
                        double rowStep) {
  values_ = std::move(values);
  halfWidth_ = halfWidth;
  firstX_ = firstX;
  rowStep_ = rowStep;
  plotChanged();
}

void BarItem::setPen(const QPen& pen) {
  pen_ = pen;
  update();
}

void BarItem::setBrush(const QBrush& brush) {
  brush_ = brush;
  update();
}

void BarItem::plotChanged() {
  prepareGeometryChange();
  update();
}

QRectF BarItem::boundingRect() const {
  const qreal margin = pen_.widthF();
  return chart_->plotArea().adjusted(-margin, -margin, margin, margin);
}

void BarItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (values_.empty()) return;
  // The axes are linear: two mapped points give scale and offset.
  const QPointF origin = chart_->mapToPosition(QPointF(0, 0), anchor_);
  const QPointF unit = chart_->mapToPosition(QPointF(1, 1), anchor_);
  const qreal unitX = unit.x() - origin.x();
  const qreal xScale = unitX * rowStep_;  // pixels per row
  const qreal firstRow = origin.x() + firstX_ * unitX;
  const qreal yScale = unit.y() - origin.y();

  const qreal barWidth = 2 * halfWidth_ * xScale;
  QList<QRect> mass;
  QList<QRectF> bars;
  // Shapes no wider than the pen: their outline covers them whole, so they
  // are filled in the pen's colour, which is far cheaper than stroking.
  QList<QRectF> covered;
  const qreal penWidth = pen_.style() == Qt::NoPen ? 0.0 : pen_.widthF();
  auto addShape = [&](const QRectF& shape) {
    if (shape.width() <= penWidth)
      covered.append(shape.adjusted(-penWidth / 2, -penWidth / 2, penWidth / 2, penWidth / 2));
    else
      bars.append(shape);
  };
  if (std::abs(barWidth) >= 1.0) {
    bars.reserve(static_cast<qsizetype>(values_.size()));
    for (std::size_t row = 0; row < values_.size(); ++row) {
      const qreal left = firstRow + (static_cast<qreal>(row) - halfWidth_) * xScale;
      const qreal top = origin.y() + values_[row] * yScale;
      bars.append(QRectF(QPointF(left, top), QPointF(left + barWidth, origin.y())).normalized());
    }
  } else {
    // More bars than pixel columns: one shape per column that covers the
    // full extent of its bars, in place of up to dozens of outlines drawn
    // over one another in the same pixels.
    qint64 column = std::numeric_limits<qint64>::min();
    QRectF shape;
    bool haveShape = false;
    for (std::size_t row = 0; row < values_.size(); ++row) {
      const qreal left = firstRow + (static_cast<qreal>(row) - halfWidth_) * xScale;
      const qreal top = origin.y() + values_[row] * yScale;
      const QRectF bar = QRectF(QPointF(left, top), QPointF(left + barWidth, origin.y())).normalized();
      const auto barColumn = static_cast<qint64>(std::floor(bar.left()));
      if (barColumn != column) {
        if (haveShape) addShape(shape);
        column = barColumn;
        shape = bar;
        haveShape = true;
      } else {
        shape.setLeft(std::min(shape.left(), bar.left()));
        shape.setRight(std::max(shape.right(), bar.right()));
        shape.setTop(std::min(shape.top(), bar.top()));
        shape.setBottom(std::max(shape.bottom(), bar.bottom()));
      }
    }
    if (haveShape) addShape(shape);
  }
  // Where a bar starts in every pixel column, each column's outline covers
  // the fill of the one before, and the bars show as one mass in the pen's
  // colour. It is painted as such: per pixel column, from the highest to the
  // lowest pixel any outlined shape reaches, all columns as one region whose
  // edges a scan line crosses a few times, not twice per column.
  if (std::abs(xScale) <= 1.0 && penWidth > 0 && !bars.isEmpty() && std::abs(barWidth) < 1.0) {
    mass = OutlinedMass(bars, covered, penWidth);
    bars.clear();
    covered.clear();
  }
  painter->save();
  painter->setClipRect(chart_->plotArea());
  painter->setPen(pen_);
  painter->setBrush(brush_);
  painter->drawRects(bars);
  if (!covered.isEmpty()) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen_.brush());
    painter->drawRects(covered);
  }
  if (!mass.isEmpty()) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen_.brush());
    painter->drawRects(mass);
  }
  painter->restore();
}

}  // namespace quorvex
