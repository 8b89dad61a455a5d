#include "window/bar_item.h"

#include <QChart>
#include <QPainter>
#include <cmath>
#include <limits>

namespace quorvex {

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
  painter->restore();
}

}  // namespace quorvex
