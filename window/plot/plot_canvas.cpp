/*
 * The plot window's drawing area keeps the shown time span in request_ and turns mouse, wheel and
 * key input into calls to setRange, which lays the plot out again, repaints and emits
 * rangeChanged. geometry_ is recomputed on every layout and paint, so hit tests and pixel-to-time
 * mapping follow what was last drawn. A press starts a pan or zoom drag. Only movement beyond
 * kClickSlop turns the press into a drag; otherwise the release counts as a click on a record.
 */
#include "window/plot/plot_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "analysis/utc_time.h"

namespace quorvex {
namespace {

// A press that moves less than this is a click, not a drag.
constexpr int kClickSlop = 3;  // pixels

}  // namespace

PlotCanvas::PlotCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName("plotCanvas");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 200);
  relayout();
}

void PlotCanvas::setColumns(const PlotColumns* columns) {
  request_.columns = columns;
  resetRange();
}

void PlotCanvas::setParameters(std::vector<int> parameters) {
  request_.parameters = std::move(parameters);
  relayout();
  update();
}

void PlotCanvas::setLimits(const LimitTable* limits) {
  request_.limits = limits;
  update();
}

bool PlotCanvas::setRange(double t0, double t1) {
  if (!(t1 > t0)) return false;
  // A span below kMinSpan is widened around its middle: 10 to 10.4 becomes 9.7 to 10.7.
  if (t1 - t0 < kMinSpan) {
    const double middle = (t0 + t1) / 2;
    t0 = middle - kMinSpan / 2;
    t1 = middle + kMinSpan / 2;
  }
  request_.t0 = t0;
  request_.t1 = t1;
  relayout();
  update();
  emit rangeChanged(t0, t1);
  return true;
}

void PlotCanvas::resetRange() {
  // Without columns, the first hour (0 to 3600 s) is shown.
  const auto [t0, t1] = request_.columns != nullptr ? FullTimeRange(*request_.columns)
                                                    : std::pair<double, double>{0, 3600};
  setRange(t0, t1);
}

void PlotCanvas::relayout() {
  geometry_ = LayoutPlot(request_, rect());
}

double PlotCanvas::timeAtX(double x) const {
  const QRect& area = geometry_.traceArea;
  // Linear map over the trace area: with left 50, width 500 and span 0 to 1000, x = 300 gives 500.
  return request_.t0 + (x - area.left()) / area.width() * (request_.t1 - request_.t0);
}

QString PlotCanvas::hoverText(QPoint point) const {
  const std::optional<PlotHit> hit = HitTest(geometry_, request_, point);
  if (!hit) return {};
  const PlotColumns& columns = *request_.columns;
  const std::string_view unit = ParameterCatalogue::unit(hit->parameter);
  QString text = QString::fromStdString(FormatUtc(columns.times()[hit->index], 3)) + " UTC   " +
                 QString::fromUtf8(ParameterCatalogue::caption(hit->parameter)) + " " +
                 QString::number(columns.values(hit->parameter)[hit->index], 'g', 7);
  if (!unit.empty()) text += " " + QString::fromUtf8(unit);
  text += QString("   (record %1)").arg(columns.positions()[hit->index]);
  return text;
}

std::uint32_t PlotCanvas::recordAt(QPoint point) const {
  const std::optional<PlotHit> hit = HitTest(geometry_, request_, point);
  // 0 means no record was hit; the release handler emits recordClicked only for nonzero positions.
  return hit ? request_.columns->positions()[hit->index] : 0;
}

void PlotCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painting lays the plot out afresh, so later hit tests use the geometry actually drawn.
  geometry_ = PaintPlot(painter, rect(), request_);
  if (drag_ == Drag::Zoom && moved_) {
    const QRect band = QRect(pressPoint_, dragPoint_).normalized();
    const QRect& area = geometry_.traceArea;
    // Only the band's horizontal extent matters; it is drawn over the full trace height.
    const QRect span(band.left(), area.top(), band.width(), area.height());
    painter.fillRect(span, QColor(0, 90, 200, 40));
    painter.setPen(QPen(QColor(0, 90, 200), 0, Qt::DashLine));
    painter.drawRect(span.adjusted(0, 0, -1, -1));
  }
}

void PlotCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void PlotCanvas::mousePressEvent(QMouseEvent* event) {
  const bool zoom = event->button() == Qt::RightButton ||
                    (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  // Other buttons leave drag_ at None, so moves keep reporting hover text.
  if (!zoom && event->button() != Qt::LeftButton) return;
  drag_ = zoom ? Drag::Zoom : Drag::Pan;
  moved_ = false;
  pressPoint_ = dragPoint_ = event->position().toPoint();
  // Panning is measured from the range at the press, so shifts do not add up from move to move.
  pressT0_ = request_.t0;
  pressT1_ = request_.t1;
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (drag_ == Drag::None) {
    emit hovered(hoverText(point));
    return;
  }
  dragPoint_ = point;
  // Once set, moved_ stays set for the whole drag, even if the pointer returns near the press
  // point.
  if ((point - pressPoint_).manhattanLength() > kClickSlop) moved_ = true;
  if (!moved_) return;
  if (drag_ == Drag::Pan) {
    // Dragging 100 px right over a 300 px area showing 600 s moves the range 200 s earlier; max
    // guards against a zero width.
    const double shift = (point.x() - pressPoint_.x()) * (pressT1_ - pressT0_) /
                         std::max(1, geometry_.traceArea.width());
    setRange(pressT0_ - shift, pressT1_ - shift);
  } else {
    update();
  }
}

void PlotCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const Drag drag = drag_;
  drag_ = Drag::None;
  const QPoint point = event->position().toPoint();
  if (!moved_) {
    // Only a left-button release picks a record, so a Shift-click picks one but a right-click does
    // not.
    if (drag != Drag::None && event->button() == Qt::LeftButton) {
      const std::uint32_t position = recordAt(point);
      if (position != 0) emit recordClicked(position);
    }
    update();
    return;
  }
  if (drag == Drag::Zoom) {
    const double a = timeAtX(std::min(pressPoint_.x(), point.x()));
    // The +1 takes in the whole last pixel column under the pointer.
    const double b = timeAtX(std::max(pressPoint_.x(), point.x()) + 1);
    setRange(a, b);
  }
  update();
}

void PlotCanvas::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  if (steps == 0) return;
  // One notch zooms in or out by a fifth around the time under the pointer.
  const double factor = steps > 0 ? 0.8 : 1.25;
  const double anchor = timeAtX(event->position().x());
  setRange(anchor - (anchor - request_.t0) * factor, anchor + (request_.t1 - anchor) * factor);
  event->accept();
}

void PlotCanvas::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Home) {
    resetRange();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PlotCanvas::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // An empty text clears the hover readout once the pointer leaves.
  emit hovered(QString());
}

}  // namespace quorvex
