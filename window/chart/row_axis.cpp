#include "window/chart/row_axis.h"

#include <QBrush>
#include <QChart>
#include <QFontMetricsF>
#include <QGradient>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QTextDocument>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>

#include "window/chart/chart_plan.h"

namespace quorvex {

namespace {

// The chart component's measures of a rotated axis label, found by laying
// its labels out and comparing the pixels: the document margin of a
// label's rich text, where the text starts inside the label, the band its
// labels take beyond their length, and where a label's rotated box starts
// below the axis.
constexpr double kLabelDocumentMargin = 0.5;
constexpr double kLabelTextInset = 1.0;
constexpr double kBandBeyondLabel = -2.5;
// The row axis's line lies on the pixel row of the plot area's bottom edge;
// its ticks, and the labels' boxes, start this far below it.
constexpr double kLabelPadding = 4.0;
constexpr double kLabelAngle = -90.0;
// Label lengths kept at most; a day's times of day fit.
constexpr qsizetype kLengthsKept = 4096;
// The z value of the chart component's own background, under everything.
constexpr double kBackgroundZ = -1.0;

// The z values of the chart component's grid lines and axes.
constexpr double kGridZ = 2.0;
constexpr double kAxisZ = 3.0;

}  // namespace

// Lines drawn with one pen, as the component's line items draw theirs.
class LineItem : public QGraphicsItem {
 public:
  LineItem(QGraphicsItem* parent, double z) : QGraphicsItem(parent) { setZValue(z); }
  static_assert(kRowAxisLineItemType == UserType + 1);
  int type() const override { return kRowAxisLineItemType; }

  void setPen(const QPen& pen) {
    pen_ = pen;
    update();
  }
  void setLines(QList<QLineF> lines) {
    prepareGeometryChange();
    lines_ = std::move(lines);
    bounds_ = QRectF();
    for (const QLineF& line : lines_)
      bounds_ |= QRectF(line.p1(), line.p2()).normalized().adjusted(-1, -1, 1, 1);
  }

  QRectF boundingRect() const override { return bounds_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    if (paintAsRectangles(painter)) return;
    painter->setPen(pen_);
    // One at a time: a line drawn twice, as the component draws the first
    // grid line, is drawn twice.
    for (const QLineF& line : lines_) painter->drawLine(line);
  }

 private:
  // The stroker paints a vertical line one pixel, one span, at a time; the
  // same pixels filled as rectangles in the same opaque colour take a
  // fraction of that. Only where the outcome is the same: an opaque solid
  // hairline with square caps, not antialiased, over a moved (not turned or
  // scaled) painter, every line axis-aligned and well inside the device.
  bool paintAsRectangles(QPainter* painter) const {
    if (pen_.style() != Qt::SolidLine || pen_.widthF() != 0.0 || pen_.capStyle() != Qt::SquareCap ||
        pen_.brush().style() != Qt::SolidPattern || pen_.color().alpha() != 255)
      return false;
    if (painter->testRenderHint(QPainter::Antialiasing) || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->paintEngine() == nullptr ||
        painter->paintEngine()->type() != QPaintEngine::Raster ||
        painter->deviceTransform().type() > QTransform::TxTranslate)
      return false;
    // The painter's own offset into its device, a whole-pixel translation
    // that stays when the item's transform is set aside.
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    const QTransform own = painter->deviceTransform();
    painter->setWorldTransform(world);
    const QPoint offset(static_cast<int>(own.dx()), static_cast<int>(own.dy()));
    if (own.type() > QTransform::TxTranslate || own.dx() != offset.x() || own.dy() != offset.y())
      return false;
    // The painter's device, the item's widget, in the painter's own terms.
    const QRect device(0, 0, painter->device()->width(), painter->device()->height());
    const QRect inside = device.adjusted(2, 2, -2, -2);
    QList<QRect> rects;
    rects.reserve(lines_.size());
    // The lines where the stroker takes them: through the painter's whole
    // transform into the device.
    const QTransform transform = painter->deviceTransform();
    for (const QLineF& line : lines_) {
      const std::optional<QRect> pixels = AxisAlignedHairline(transform.map(line));
      if (!pixels || !inside.contains(pixels->translated(-offset))) return false;
      rects.append(pixels->translated(-offset));
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen_.color());
    painter->drawRects(rects);
    painter->restore();
    return true;
  }

  QPen pen_;
  QList<QLineF> lines_;
  QRectF bounds_;
};

namespace {

// The one opaque colour of every stop of `brush`'s gradient laid over the
// painted item's box; nothing for any other brush.
std::optional<QColor> UniformBoxGradient(const QBrush& brush) {
  const QGradient* gradient = brush.gradient();
  if (gradient == nullptr || gradient->coordinateMode() != QGradient::ObjectBoundingMode ||
      gradient->stops().isEmpty())
    return std::nullopt;
  const QColor colour = gradient->stops().constFirst().second;
  if (colour.spec() != QColor::Rgb || colour.alpha() != 255) return std::nullopt;
  for (const QGradientStop& stop : gradient->stops())
    if (stop.second != colour) return std::nullopt;
  return colour;
}

// The pixels, in device coordinates, that the raster engine fills for
// `rect` filled as a rectangle outline (as it fills one with a gradient over
// the box): its corners through `device`, each edge rounded to the nearest
// pixel boundary.
QRect RectangleOutlinePixels(const QRectF& rect, const QTransform& device) {
  const QPointF topLeft = device.map(QPointF(rect.x(), rect.y()));
  const QPointF bottomRight =
      device.map(QPointF(rect.x() + rect.width(), rect.y() + rect.height()));
  const QRectF mapped(topLeft, bottomRight);
  int left = qRound(mapped.x());
  int top = qRound(mapped.y());
  int right = qRound(mapped.right());
  int bottom = qRound(mapped.bottom());
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace

void ChartBackgroundItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                                QWidget* widget) {
  const std::optional<QColor> colour = UniformBoxGradient(brush());
  if (colour && pen().style() == Qt::NoPen && !painter->testRenderHint(QPainter::Antialiasing) &&
      painter->opacity() == 1.0 &&
      painter->compositionMode() == QPainter::CompositionMode_SourceOver &&
      painter->paintEngine() != nullptr && painter->paintEngine()->type() == QPaintEngine::Raster &&
      painter->deviceTransform().type() <= QTransform::TxScale) {
    // The painter's own offset into its device, a whole-pixel translation
    // that stays when the item's transform is set aside.
    const QTransform device = painter->deviceTransform();
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    const QTransform own = painter->deviceTransform();
    const QPoint offset(static_cast<int>(own.dx()), static_cast<int>(own.dy()));
    if (own.type() <= QTransform::TxTranslate && own.dx() == offset.x() && own.dy() == offset.y()) {
      painter->fillRect(RectangleOutlinePixels(rect(), device).translated(-offset), *colour);
      painter->setWorldTransform(world);
      return;
    }
    painter->setWorldTransform(world);
  }
  QGraphicsRectItem::paint(painter, option, widget);
}

std::optional<QRect> AxisAlignedHairline(const QLineF& line) {
  // The stroker's fixed point: 1/64 of a pixel, cut towards zero.
  auto fixed = [](qreal value) { return static_cast<int>(value * 64.0); };
  const int x1 = fixed(line.x1());
  const int y1 = fixed(line.y1());
  const int x2 = fixed(line.x2());
  const int y2 = fixed(line.y2());
  if (line.x1() < 0 || line.y1() < 0 || line.x2() < 0 || line.y2() < 0) return std::nullopt;
  if (x1 == x2 && y1 != y2) {
    // Square caps reach half a pixel beyond each end.
    const int top = std::min(y1, y2) >> 6;
    const int bottom = std::max(y1, y2) >> 6;
    return QRect(x1 >> 6, top, 1, bottom - top + 1);
  }
  if (y1 == y2 && x1 != x2) {
    const int left = std::min(x1, x2) >> 6;
    const int right = std::max(x1, x2) >> 6;
    return QRect(left, y1 >> 6, right - left + 1, 1);
  }
  return std::nullopt;
}

RowAxis::RowAxis(QChart* chart, const QFont& font)
    : chart_(chart), font_(font), metrics_(font), layouts_(font) {
  background_ = new ChartBackgroundItem(chart_);
  background_->setBrush(chart_->backgroundBrush());
  background_->setPen(chart_->backgroundPen());
  background_->setZValue(kBackgroundZ);
  chart_->setBackgroundVisible(false);
  grid_ = new LineItem(chart_, kGridZ);
  line_ = new LineItem(chart_, kAxisZ);
  chart_->layout()->getContentsMargins(&defaultMargins_[0], &defaultMargins_[1],
                                       &defaultMargins_[2], &defaultMargins_[3]);
}

double RowAxis::labelLength(const QString& text) {
  const auto known = lengths_.constFind(text);
  if (known != lengths_.constEnd()) return *known;
  if (lengths_.size() >= kLengthsKept) lengths_.clear();
  // The rich text's width: the advance, a margin at each end and room for
  // the text cursor (one pixel), which a label item keeps too.
  const double length = metrics_.horizontalAdvance(text) + 2 * kLabelDocumentMargin + 1.0;
  lengths_.insert(text, length);
  return length;
}

void RowAxis::setLabels(std::vector<std::pair<int, QString>> labels, int rowCount) {
  labels_ = std::move(labels);
  rowCount_ = rowCount;
  // The component keeps room for at least an ellipsis, with labels or none.
  double longest = labelLength(QStringLiteral("..."));
  for (const auto& label : labels_) longest = std::max(longest, labelLength(label.second));
  const double band = longest + kBandBeyondLabel;
  if (band != band_) {
    band_ = band;
    chart_->layout()->setContentsMargins(defaultMargins_[0], defaultMargins_[1],
                                         defaultMargins_[2], defaultMargins_[3] + band_);
  }
  while (items_.size() < labels_.size()) {
    auto* item = new RowLabelItem(chart_, layouts_);
    item->setBrush(brush_);
    item->setRotation(kLabelAngle);
    item->setZValue(kAxisZ);
    items_.push_back(item);
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i < labels_.size()) {
      items_[i]->setText(labels_[i].second);
    } else {
      items_[i]->hide();
    }
  }
}

RowAxis::~RowAxis() = default;

void RowAxis::setLook(const QPen& line, const QPen& grid, const QBrush& labels) {
  line_->setPen(line);
  grid_->setPen(grid);
  brush_ = labels;
  for (RowLabelItem* item : items_) item->setBrush(brush_);
}

double RowAxis::rowX(const QRectF& plot, int row) const {
  return plot.left() + RowX(row, rowCount_) * plot.width();
}

// As the component lays out an axis of categories that end at the labelled
// rows: a tick and a grid line where the first category starts (the plot's
// left edge) and where each ends, grid lines along both edges of the plot
// besides, the axis line on the pixel row of the plot's bottom edge. Ticks
// and grid lines outside the plot are left out. Without labels there is
// nothing.
void RowAxis::placeLines(const QRectF& plot) {
  QList<QLineF> grid;
  QList<QLineF> line;
  if (!labels_.empty()) {
    const double axisY = std::floor(plot.bottom());
    line.append(QLineF(plot.left(), axisY, plot.right(), axisY));
    auto mark = [&](double x) {
      if (x < plot.left() || x > plot.right()) return;
      grid.append(QLineF(x, plot.top(), x, plot.bottom()));
      line.append(QLineF(x, axisY, x, axisY + kLabelPadding));
    };
    mark(plot.left());
    for (const auto& label : labels_) mark(rowX(plot, label.first));
    grid.append(QLineF(plot.right(), plot.top(), plot.right(), plot.bottom()));
    grid.append(QLineF(plot.left(), plot.top(), plot.left(), plot.bottom()));
  }
  grid_->setLines(std::move(grid));
  line_->setLines(std::move(line));
}

double RowAxis::lineHeight() {
  // A label's height, as the component's rich-text label of one line has
  // it; worked out at the first drawing rather than at start-up.
  if (lineHeight_ < 0) {
    QGraphicsTextItem probe;
    probe.document()->setDocumentMargin(kLabelDocumentMargin);
    probe.setFont(font_);
    probe.setPlainText(QStringLiteral("0"));
    lineHeight_ = probe.boundingRect().height();
  }
  return lineHeight_;
}

void RowAxis::place() {
  // The background where the chart drew it: inside the layout's own margins.
  const QRectF background = chart_->rect().adjusted(defaultMargins_[0], defaultMargins_[1],
                                                    -defaultMargins_[2], -defaultMargins_[3]);
  background_->setRect(background);
  const QMargins margins = chart_->margins();
  const QRectF content =
      background.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  const QRectF plot = chart_->plotArea();
  placeLines(plot);
  const QTransform turn = QTransform().rotate(kLabelAngle);
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    RowLabelItem* item = items_[i];
    const double x = rowX(plot, labels_[i].first);
    // The component's label: a box of the label's length by one line,
    // turned about its centre, its corner put on a whole pixel; the text
    // starts a pixel inside it.
    const double length = labelLength(labels_[i].second);
    const double lineHeight = this->lineHeight();
    const QPointF corner =
        QPointF(x - length / 2,
                std::floor(plot.bottom()) + kLabelPadding - (lineHeight - length) / 2)
            .toPoint();
    const QPointF centre(length / 2, lineHeight / 2);
    const QPointF inset(kLabelTextInset, kLabelTextInset);
    item->setPos(corner + centre + turn.map(inset - centre));
    // A label beyond the chart's content is not shown.
    const double left = corner.x() + (length - lineHeight) / 2;
    item->setVisible(left >= content.left() - 1.0 && left - 1.0 <= content.right());
  }
}

}  // namespace quorvex
