#include "window/bar_item.h"

#include <QChart>
#include <QPainter>

namespace quorvex {

BarItem::BarItem(QChart* chart, QAbstractSeries* anchor)
    : QGraphicsItem(chart), chart_(chart), anchor_(anchor) {
  // Above the grid, beside where the chart's own series stand.
  setZValue(5);
}

void BarItem::setValues(std::vector<double> values, double halfWidth) {
  values_ = std::move(values);
  halfWidth_ = halfWidth;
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
  const qreal xScale = unit.x() - origin.x();
  const qreal yScale = unit.y() - origin.y();

  QList<QRectF> bars;
  bars.reserve(static_cast<qsizetype>(values_.size()));
  for (std::size_t row = 0; row < values_.size(); ++row) {
    const qreal left = origin.x() + (static_cast<qreal>(row) - halfWidth_) * xScale;
    const qreal top = origin.y() + values_[row] * yScale;
    bars.append(QRectF(QPointF(left, top), QPointF(left + 2 * halfWidth_ * xScale, origin.y()))
                    .normalized());
  }
  painter->save();
  painter->setClipRect(chart_->plotArea());
  painter->setPen(pen_);
  painter->setBrush(brush_);
  painter->drawRects(bars);
  painter->restore();
}

}  // namespace quorvex
