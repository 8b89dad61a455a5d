#include "window/chart/bar_item.h"

#include <QChart>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex {

namespace {

// The bar from `left` to `right` and from `top` to `bottom`, of a width and
// height that are not negative: QRectF(QPointF(left, top), QPointF(right,
// bottom)).normalized(), the same sums in the same order, but inline; it is
// made for every row at every painting.
QRectF Bar(qreal left, qreal top, qreal right, qreal bottom) {
  qreal x = left;
  qreal y = top;
  qreal width = right - left;
  qreal height = bottom - top;
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  return QRectF(x, y, width, height);
}

// The pixels (row and column numbers) whose centres lie in `area`, as
// first and last, along one axis.
std::pair<int, int> CentresIn(qreal low, qreal high) {
  return {static_cast<int>(std::ceil(low - 0.5)), static_cast<int>(std::ceil(high - 0.5)) - 1};
}

QList<QRect> ColumnMass(int first, const std::vector<int>& top, const std::vector<int>& bottom);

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
  return ColumnMass(first, top, bottom);
}

// The rectangles that cover, in pixel column first + i, the pixels from
// top[i] to bottom[i] (none where top[i] > bottom[i]).
QList<QRect> ColumnMass(int first, const std::vector<int>& top, const std::vector<int>& bottom) {
  QList<QRect> parts;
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

// The pixels, in device coordinates, that the raster engine fills for the
// rectangle `area` drawn without a pen and without antialiasing through
// `device` (a translation), as one rectangle: the engine hands each
// rectangle to its rasteriser as a thick line through its middle, turns it
// upright and fills the pixels whose centres it covers, the lower and right
// edges included. The sums are the engine's own, step for step, so that the
// pixels are the same to the last rounding. Nothing where `area` is empty
// or the outcome is not one rectangle of at least one pixel.
std::optional<QRect> FilledPixels(const QRectF& area, const QTransform& device) {
  const QRectF rect = area.normalized();
  if (rect.isEmpty()) return std::nullopt;
  QPointF a = device.map((rect.topLeft() + rect.bottomLeft()) * 0.5f);
  QPointF b = device.map((rect.topRight() + rect.bottomRight()) * 0.5f);
  qreal width = rect.height() / rect.width();
  if (a == b || !(width > 0.0)) return std::nullopt;
  // The line lies across: it is stood upright about its middle.
  const qreal x = (a.x() + b.x()) * 0.5f;
  const qreal dx = std::abs(b.x() - a.x()) * 0.5f;
  const qreal y = a.y();
  const qreal dy = width * dx;
  a = QPointF(x, y - dy);
  b = QPointF(x, y + dy);
  width = 1 / width;
  const qreal halfWidth = 0.5f * width * (b.y() - a.y());
  const qreal left = a.x() - halfWidth;
  const qreal right = a.x() + halfWidth;
  if (left < 0.5 || a.y() < 0.5) return std::nullopt;
  const int top = static_cast<int>(a.y() + 0.5f);
  const int bottom = static_cast<int>(b.y() - 0.5f);
  const int first = static_cast<int>(left + 0.5f);
  const int last = static_cast<int>(right - 0.5f);
  // The engine fills nothing for a line thinner or shorter than 1/64 pixel.
  if (static_cast<int>((right - left) * 64.0) == 0 || static_cast<int>((b.y() - a.y()) * 64.0) == 0)
    return std::nullopt;
  if (last < first || bottom < top) return std::nullopt;
  return QRect(QPoint(first, top), QPoint(last, bottom));
}

// `filled` areas drawn in one colour through `device` as the region of
// whole pixels they cover, per pixel column from its highest to its lowest
// covered pixel, where the areas cover each column without a gap; those
// that lie within a pixel of `clip`'s edges across, or that the engine may
// fill otherwise, are left in `filled`.
QList<QRect> FilledMass(QList<QRectF>& filled, const QTransform& device, const QRectF& clip) {
  const QRectF within = device.mapRect(clip).adjusted(1.0, 0.0, -1.0, 0.0);
  std::vector<QRect> pixels;
  pixels.reserve(static_cast<std::size_t>(filled.size()));
  QList<QRectF> rest;
  for (const QRectF& area : filled) {
    const QRectF mapped = device.mapRect(area.normalized());
    const std::optional<QRect> covered = FilledPixels(area, device);
    if (covered && mapped.left() >= within.left() && mapped.right() <= within.right())
      pixels.push_back(*covered);
    else
      rest.append(area);
  }
  if (pixels.empty()) return {};
  int first = std::numeric_limits<int>::max();
  int last = std::numeric_limits<int>::min();
  for (const QRect& rect : pixels) {
    first = std::min(first, rect.left());
    last = std::max(last, rect.right());
  }
  std::vector<int> top(static_cast<std::size_t>(last - first + 1), std::numeric_limits<int>::max());
  std::vector<int> bottom(top.size(), std::numeric_limits<int>::min());
  for (const QRect& rect : pixels) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const auto at = static_cast<std::size_t>(x - first);
      // A second area that neither meets nor overlaps the first in this
      // column would leave a gap the column's run would fill.
      if (top[at] <= bottom[at] && (rect.bottom() < top[at] - 1 || rect.top() > bottom[at] + 1))
        return {};
      top[at] = std::min(top[at], rect.top());
      bottom[at] = std::max(bottom[at], rect.bottom());
    }
  }
  filled = std::move(rest);
  return ColumnMass(first, top, bottom);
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
      bars.append(Bar(left, top, left + barWidth, origin.y()));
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
      const QRectF bar = Bar(left, top, left + barWidth, origin.y());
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
  // Shapes all no wider than the pen are filled in its colour alone, each
  // a tall thin rectangle that the engine fills one pixel line at a time:
  // the same pixels are filled as the mass of whole-pixel rectangles they
  // make together, in device coordinates.
  QList<QRect> filledMass;
  QPoint deviceOffset;
  if (bars.isEmpty() && mass.isEmpty() && !covered.isEmpty() &&
      !painter->testRenderHint(QPainter::Antialiasing) && painter->paintEngine() != nullptr &&
      painter->paintEngine()->type() == QPaintEngine::Raster &&
      painter->deviceTransform().type() <= QTransform::TxTranslate) {
    // The painter's own offset into its device, a whole-pixel translation
    // that stays when the item's transform is set aside.
    const QTransform device = painter->deviceTransform();
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    const QTransform own = painter->deviceTransform();
    painter->setWorldTransform(world);
    deviceOffset = QPoint(static_cast<int>(own.dx()), static_cast<int>(own.dy()));
    if (own.type() <= QTransform::TxTranslate && own.dx() == deviceOffset.x() &&
        own.dy() == deviceOffset.y())
      filledMass = FilledMass(covered, device, chart_->plotArea());
  }
  painter->setPen(pen_);
  painter->setBrush(brush_);
  painter->drawRects(bars);
  if (!filledMass.isEmpty()) {
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    for (QRect& rect : filledMass) rect.translate(-deviceOffset);
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen_.brush());
    painter->drawRects(filledMass);
    painter->setWorldTransform(world);
  }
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
