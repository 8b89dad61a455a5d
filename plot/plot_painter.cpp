/*
 * Lays out and paints the telemetry plot as panels stacked top to bottom, one per group of
 * parameters from GroupPanelsByUnit, over one shared time axis. LayoutPlot turns the request and
 * target into a PlotGeometry: margins, the trace area, the time-to-pixel mapping and each panel's
 * padded value range. PaintPlot lays out, then draws each panel's limits, grid, traces, legend and
 * frame, then the time axis, and returns the geometry. A caller can pass that geometry to HitTest
 * to find the record and parameter under a point. Traces are drawn either one line per pixel
 * column (decimated) or record by record.
 */
#include "plot/plot_painter.h"

#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QVector>
#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/value_axis.h"
#include "base/colour_contrast.h"

namespace quorvex {
namespace {

constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 8;
constexpr int kPanelSpacing = 8;
constexpr int kBottomMargin = 40;  // tick labels and the axis caption

const QColor kFrame{96, 96, 96};
const QColor kGrid{224, 224, 224};
const QColor kYellowBand{255, 200, 0, 56};
const QColor kRedBand{230, 0, 0, 44};

// As many decimals as the step needs, so that 7.800000000000001 shows as 7.8.
QString ValueLabel(double value, double step) {
  // Decimals come from the step's power of ten: step 0.2 gives floor(-0.699) = -1, so 1 decimal,
  // and step 5 gives 0. The 1e-9 keeps a log10 of 0.1 that comes out a hair under -1 from asking
  // for 2. The clamp keeps steps of 10 and up at 0 decimals.
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12);
  // Snapping to the step and turning near-zero results into 0 keeps drift from repeated `v +=
  // step` from showing as "-0.0".
  const double rounded = std::round(value / step) * step;
  return QString::number(std::abs(rounded) < step / 2 ? 0.0 : rounded, 'f', decimals);
}

// Shades the value ranges beyond each limit. A missing limit on one side makes its band run to the
// area's edge, and each y is clamped to the area, whose last row is bottom(), hence the +1.
void DrawBands(QPainter& painter, const PanelGeometry& panel, const ParameterLimits& limits) {
  const QRectF area = panel.area;
  auto band = [&](std::optional<double> low, std::optional<double> high, const QColor& colour) {
    const double top = high ? std::clamp(panel.y(*high), area.top(), area.bottom() + 1.0)
                            : area.top();
    const double bottom = low ? std::clamp(panel.y(*low), area.top(), area.bottom() + 1.0)
                              : area.bottom() + 1.0;
    // Nothing is filled when both edges clamp to the same row, as for limits wholly above or below
    // the value range.
    if (bottom > top) painter.fillRect(QRectF(area.left(), top, area.width(), bottom - top), colour);
  };
  if (limits.redLow) band(std::nullopt, limits.redLow, kRedBand);
  if (limits.yellowLow) band(limits.redLow, limits.yellowLow, kYellowBand);
  if (limits.yellowHigh) band(limits.yellowHigh, limits.redHigh, kYellowBand);
  if (limits.redHigh) band(limits.redHigh, std::nullopt, kRedBand);
}

// Red thresholds are drawn as 2-pixel dashed lines and yellow ones as 1-pixel dotted lines, all in
// the given colour.
void DrawThresholdLines(QPainter& painter, const PanelGeometry& panel,
                        const ParameterLimits& limits, const QColor& colour) {
  const QRectF area = panel.area;
  for (const auto& [threshold, red] :
       {std::pair{limits.redLow, true}, std::pair{limits.yellowLow, false},
        std::pair{limits.yellowHigh, false}, std::pair{limits.redHigh, true}}) {
    if (!threshold) continue;
    painter.setPen(QPen(colour, red ? 2 : 1, red ? Qt::DashLine : Qt::DotLine));
    const double y = panel.y(*threshold);
    painter.drawLine(QLineF(area.left(), y, area.right(), y));
  }
}

void DrawDecimated(QPainter& painter, const PanelGeometry& panel, const PlotColumns& columns,
                   int parameter, const TimeMapping& mapping) {
  // Each pixel column of the trace is drawn as a vertical line from its max to its min, or as a
  // point when they are equal. A column that joins the previous one also gets a line from the
  // value at `before.last - 1` to its own value at `first`.
  const std::vector<PixelColumn> trace = DecimateTrace(columns, parameter, mapping);
  const std::vector<float>& values = columns.values(parameter);
  QVector<QLineF> lines;
  QVector<QPointF> points;
  lines.reserve(static_cast<qsizetype>(trace.size() * 2));
  // Column x and mapping x are offsets from the trace area's left edge.
  const double dx = panel.area.left();
  for (std::size_t c = 0; c < trace.size(); ++c) {
    const PixelColumn& column = trace[c];
    const double x = dx + column.x;
    if (column.joinsPrevious) {
      const PixelColumn& before = trace[c - 1];
      lines.append(QLineF(dx + before.x, panel.y(values[before.last - 1]), x,
                          panel.y(values[column.first])));
    }
    if (column.min == column.max)
      points.append(QPointF(x, panel.y(column.min)));
    else
      lines.append(QLineF(x, panel.y(column.max), x, panel.y(column.min)));
  }
  painter.drawLines(lines);
  painter.drawPoints(points);
}

// Every record, for comparing the decimated drawing with.
void DrawFull(QPainter& painter, const PanelGeometry& panel, const PlotColumns& columns,
              int parameter, const TimeMapping& mapping) {
  if (columns.empty() || !columns.holds(parameter)) return;
  const std::vector<float>& values = columns.values(parameter);
  const std::vector<double>& times = columns.times();
  // The range is widened by one record on each side, so the segments entering and leaving the
  // visible times are drawn and then cut at the area edge by the clip PaintPlot sets.
  std::size_t begin = columns.lowerBound(mapping.t0);
  std::size_t end = columns.upperBound(mapping.t1);
  if (begin > 0) --begin;
  if (end < columns.size()) ++end;
  const double dx = panel.area.left();
  QVector<QLineF> lines;
  QVector<QPointF> points;
  for (std::size_t i = begin; i < end; ++i) {
    const QPointF point(dx + mapping.x(times[i]), panel.y(values[i]));
    points.append(point);
    // No line is drawn across a gap that the columns mark after record i.
    if (i + 1 < end && !columns.gapAfter(i))
      lines.append(QLineF(point, QPointF(dx + mapping.x(times[i + 1]), panel.y(values[i + 1]))));
  }
  painter.drawLines(lines);
  painter.drawPoints(points);
}

}  // namespace

// valueMax maps to area.top() and valueMin to top + height: with top 100, height 50 and values 0
// to 10, v = 5 gives 125.
double PanelGeometry::y(double v) const {
  return area.top() + (valueMax - v) / (valueMax - valueMin) * area.height();
}

// The inverse of y().
double PanelGeometry::value(double yPixel) const {
  return valueMax - (yPixel - area.top()) / area.height() * (valueMax - valueMin);
}

const PanelGeometry* PlotGeometry::panelAt(QPoint point) const {
  for (const PanelGeometry& panel : panels)
    if (panel.area.contains(point)) return &panel;
  return nullptr;
}

// The +0.5 takes the time at the pixel's centre: with left 0, width 1000 and times 0 to 1000, x =
// 0 gives 0.5.
double PlotGeometry::timeAt(int x) const {
  return mapping.t0 + (x - traceArea.left() + 0.5) / traceArea.width() * (mapping.t1 - mapping.t0);
}

// With no records the range is 0 to 3600. A span under 1 is widened by 30 on each side, so a
// single record at 50 gives 20 to 80.
std::pair<double, double> FullTimeRange(const PlotColumns& columns) {
  if (columns.empty()) return {0, 3600};
  const double first = columns.times().front();
  const double last = columns.times().back();
  if (last - first < 1) return {first - 30, last + 30};
  return {first, last};
}

QFont PlotFont() {
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  return font;
}

QColor TraceColour(int parameter) {
  // Twelve colours, as many as the catalogue's largest unit (the
  // temperatures) has parameters, each at least 4.2:1 against the plot's
  // white and far from the others. Battery Volt and Battery Temp, the
  // fourth and sixth of their units, which a plot shows first, keep the blue
  // and red they had as its first two traces.
  static const QColor kColours[] = {{44, 140, 44},  {200, 90, 0},  {148, 103, 189}, {31, 119, 180},
                                    {200, 50, 150}, {214, 39, 40}, {140, 86, 75},   {0, 0, 0},
                                    {128, 128, 0},  {0, 128, 128}, {0, 0, 160},     {128, 0, 0}};
  // The n-th parameter of a unit in the catalogue takes the n-th colour: the
  // traces of one panel, which share a unit, never share a colour, and a
  // parameter keeps its colour whatever else is drawn.
  static const std::array<int, kParameterCount> kPlaceInUnit = [] {
    // Each parameter's place is the count of earlier catalogue parameters with the same unit.
    std::array<int, kParameterCount> place{};
    for (int p = 0; p < kParameterCount; ++p)
      for (int q = 0; q < p; ++q)
        if (ParameterCatalogue::unit(q) == ParameterCatalogue::unit(p))
          ++place[static_cast<std::size_t>(p)];
    return place;
  }();
  // A parameter outside the catalogue takes the first colour.
  const int place = parameter >= 0 && parameter < kParameterCount
                        ? kPlaceInUnit[static_cast<std::size_t>(parameter)]
                        : 0;
  return kColours[static_cast<std::size_t>(place) % std::size(kColours)];
}

QColor CaptionColour(int parameter) {
  constexpr double kSmallTextContrast = 4.5;
  const auto onWhite = [](const QColor& colour) {
    return ContrastRatio({static_cast<std::uint8_t>(colour.red()),
                          static_cast<std::uint8_t>(colour.green()),
                          static_cast<std::uint8_t>(colour.blue())},
                         {255, 255, 255});
  };
  QColor caption = TraceColour(parameter);
  while (onWhite(caption) < kSmallTextContrast) caption = caption.darker(110);
  return caption;
}

PlotGeometry LayoutPlot(const PlotRequest& request, const QRect& target) {
  PlotGeometry geometry;
  geometry.target = target;
  // traceOnly drops every margin, so the frames fill the target.
  const int left = request.traceOnly ? 0 : kLeftMargin;
  const int right = request.traceOnly ? 0 : kRightMargin;
  const int top = request.traceOnly ? 0 : kTopMargin;
  const int bottom = request.traceOnly ? 0 : kBottomMargin;
  // The max(1, ...) keeps a target smaller than the margins from giving a frame of zero or
  // negative size.
  const QRect frames(target.left() + left, target.top() + top,
                     std::max(1, target.width() - left - right),
                     std::max(1, target.height() - top - bottom));
  // The frames' lines lie around the area the records are drawn in, so that
  // a record at the very start or end of the range is drawn inside its
  // frame, never under it.
  const int border = request.traceOnly || frames.width() < 3 ? 0 : 1;
  // Only the left and right sides are inset here; each panel insets its top and bottom by its own
  // rim.
  geometry.traceArea = frames.adjusted(border, 0, -border, 0);
  geometry.mapping = {request.t0, request.t1, geometry.traceArea.width()};
  geometry.timeAxis = PlanTimeAxis(request.t0, request.t1, geometry.traceArea.width());

  const std::vector<PanelPlan> plans = GroupPanelsByUnit(request.parameters);
  if (plans.empty()) return geometry;
  const int count = static_cast<int>(plans.size());
  const int spacing = request.traceOnly ? 0 : kPanelSpacing;
  // The height is split evenly after the gaps: 400 pixels, 3 panels and 8-pixel spacing give (400
  // - 16) / 3 = 128 each. Any remainder is left below the last panel.
  const int height = std::max(1, (frames.height() - spacing * (count - 1)) / count);
  // Panels under 3 pixels high get no top or bottom inset, so their area keeps a positive height.
  const int rim = height < 3 ? 0 : border;
  std::size_t first = 0, last = 0;
  // The value ranges cover only the records between t0 and t1, so each axis fits what is in view.
  if (request.columns != nullptr) {
    first = request.columns->lowerBound(request.t0);
    last = request.columns->upperBound(request.t1);
  }
  for (int p = 0; p < count; ++p) {
    PanelGeometry panel;
    panel.plan = plans[static_cast<std::size_t>(p)];
    panel.frame = QRect(frames.left(), frames.top() + p * (height + spacing), frames.width(), height);
    panel.area = panel.frame.adjusted(border, rim, -border, -rim);
    ValueRange range;
    if (request.columns != nullptr)
      for (const int parameter : panel.plan.parameters)
        range.add(request.columns->valueRange(parameter, first, last));
    panel.hasData = !range.empty;
    double low = range.empty ? 0.0 : range.min;
    double high = range.empty ? 1.0 : range.max;
    // A flat range is opened by 5% of its size, at least 1: all values 12 give 11 to 13, and the
    // 5% pad then gives 10.9 to 13.1. No data gives -0.05 to 1.05.
    if (high - low < 1e-9) {
      const double spread = std::max(1.0, std::abs(low) * 0.05);
      low -= spread;
      high += spread;
    }
    const double pad = (high - low) * 0.05;
    panel.valueMin = low - pad;
    panel.valueMax = high + pad;
    geometry.panels.push_back(panel);
  }
  return geometry;
}

PlotGeometry PaintPlot(QPainter& painter, const QRect& target, const PlotRequest& request) {
  const PlotGeometry geometry = LayoutPlot(request, target);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setFont(PlotFont());
  const QFontMetrics metrics(painter.font());
  // With traceOnly the target is not filled, so the traces are drawn over whatever lies beneath.
  if (!request.traceOnly) painter.fillRect(target, Qt::white);

  for (const PanelGeometry& panel : geometry.panels) {
    const QRect area = panel.area;
    if (!request.traceOnly) {
      // Bands, threshold lines and grid stay inside the area.
      painter.setClipRect(area);
      // Without records the value axis is made up: limits drawn against it
      // would raise a false alarm.
      if (request.limits != nullptr && panel.hasData) {
        // Limits that hold for every trace of the panel fill it as bands;
        // where the traces' limits differ (or some have none), one trace's
        // bands would colour the others' data, so each threshold is a
        // dashed line in its trace's colour.
        std::vector<int> limited;
        for (const int parameter : panel.plan.parameters)
          if (request.limits->at(parameter).any()) limited.push_back(parameter);
        const auto sameLimits = [&](int parameter) {
          const ParameterLimits& a = request.limits->at(parameter);
          const ParameterLimits& b = request.limits->at(panel.plan.parameters.front());
          return a.redLow == b.redLow && a.yellowLow == b.yellowLow &&
                 a.yellowHigh == b.yellowHigh && a.redHigh == b.redHigh;
        };
        // Bands are used only when every parameter of the panel has limits and all equal the first
        // one's. Two temperatures where only one has limits give lines instead.
        const bool shared = !limited.empty() && limited.size() == panel.plan.parameters.size() &&
                            std::all_of(limited.begin(), limited.end(), sameLimits);
        if (shared) DrawBands(painter, panel, request.limits->at(limited.front()));
        if (!shared)
          for (const int parameter : limited)
            DrawThresholdLines(painter, panel, request.limits->at(parameter),
                               TraceColour(parameter));
      }
      // Grid of value and time ticks.
      painter.setPen(QPen(kGrid, 0));
      // RoundStep is asked for about one tick per 36 pixels of panel height, and never fewer than
      // 2. The first grid line is at the lowest multiple of the step that is not below valueMin.
      const double step = RoundStep(panel.valueMax - panel.valueMin, std::max(2, area.height() / 36));
      for (double v = std::ceil(panel.valueMin / step) * step; v <= panel.valueMax; v += step)
        painter.drawLine(QLineF(area.left(), panel.y(v), area.right(), panel.y(v)));
      for (const TimeTick& tick : geometry.timeAxis.ticks) {
        const double x = area.left() + geometry.mapping.x(tick.time);
        painter.drawLine(QLineF(x, area.top(), x, area.bottom()));
      }
      // Clipping is lifted so the value labels can be drawn in the left margin, right-aligned in a
      // box that ends 6 pixels short of the margin's width.
      painter.setClipping(false);
      // Value labels left of the frame, the unit above them.
      painter.setPen(Qt::black);
      for (double v = std::ceil(panel.valueMin / step) * step; v <= panel.valueMax; v += step) {
        const QRectF label(target.left(), panel.y(v) - metrics.height() / 2.0, kLeftMargin - 6,
                           metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, ValueLabel(v, step));
      }
    }
    // Traces are clipped to the area in every mode, including traceOnly.
    painter.setClipRect(area);
    for (const int parameter : panel.plan.parameters) {
      painter.setPen(QPen(TraceColour(parameter), 0));
      if (request.columns == nullptr) continue;
      // Decimated drawing makes at most a few primitives per pixel column; full drawing makes one
      // point and one line per record in view.
      if (request.decimate)
        DrawDecimated(painter, panel, *request.columns, parameter, geometry.mapping);
      else
        DrawFull(painter, panel, *request.columns, parameter, geometry.mapping);
    }
    painter.setClipping(false);
    if (request.traceOnly) continue;
    // Legend: each caption in its trace's colour, with the panel's unit.
    int x = area.left() + 6;
    const int y = area.top() + 4 + metrics.ascent();
    for (const int parameter : panel.plan.parameters) {
      QString text = QString::fromUtf8(ParameterCatalogue::caption(parameter));
      if (!panel.plan.unit.empty()) text += " [" + QString::fromStdString(panel.plan.unit) + "]";
      const QRect box(x - 3, area.top() + 2, metrics.horizontalAdvance(text) + 6, metrics.height() + 4);
      painter.fillRect(box, QColor(255, 255, 255, 210));
      painter.setPen(CaptionColour(parameter));
      painter.drawText(x, y, text);
      x += box.width() + 8;
    }
    if (!panel.hasData) {
      painter.setPen(kFrame);
      painter.drawText(area, Qt::AlignCenter, "No records in this range");
    }
    painter.setPen(QPen(kFrame, 0));
    painter.setBrush(Qt::NoBrush);
    // A rectangle drawn with a 0-width pen covers one pixel more in each direction, so shrinking
    // by one keeps the outline on the frame's own pixels.
    painter.drawRect(panel.frame.adjusted(0, 0, -1, -1));
  }

  if (!request.traceOnly) {
    // The shared time axis under the last panel.
    painter.setPen(Qt::black);
    // Tick marks fill the three rows just under the trace area, and their labels sit below them.
    const int axisTop = geometry.traceArea.bottom() + 4;
    for (const TimeTick& tick : geometry.timeAxis.ticks) {
      const double x = geometry.traceArea.left() + geometry.mapping.x(tick.time);
      painter.drawLine(QLineF(x, axisTop - 4, x, axisTop - 1));
      const QString label = QString::fromStdString(tick.label);
      const int width = metrics.horizontalAdvance(label);
      // Labels at the ends stay inside the picture.
      const double left = std::clamp(x - width / 2.0, static_cast<double>(target.left()),
                                     static_cast<double>(target.right() - width));
      painter.drawText(QPointF(left, axisTop + metrics.ascent()), label);
    }
    const QString caption = QString::fromStdString(geometry.timeAxis.caption);
    painter.drawText(QRect(geometry.traceArea.left(), axisTop + metrics.height() + 2,
                           geometry.traceArea.width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, caption);
    if (geometry.panels.empty())
      painter.drawText(geometry.traceArea, Qt::AlignCenter, "No parameter chosen");
  }
  // Restores the caller's pen, font, clipping and hints.
  painter.restore();
  return geometry;
}

std::optional<PlotHit> HitTest(const PlotGeometry& geometry, const PlotRequest& request,
                               QPoint point) {
  const PanelGeometry* panel = geometry.panelAt(point);
  if (panel == nullptr || request.columns == nullptr || request.columns->empty()) return {};
  const PlotColumns& columns = *request.columns;
  const std::size_t begin = columns.lowerBound(request.t0);
  const std::size_t end = columns.upperBound(request.t1);
  // No records in the visible times means nothing to hit.
  if (begin >= end) return {};
  const double time = geometry.timeAt(point.x());
  // lowerBound gives the first record at or after the time, kept inside the visible records. The
  // record before it is taken when it is closer: records at 10 and 20 with time 14 give 4 < 6, so
  // the one at 10.
  std::size_t index = std::clamp(columns.lowerBound(time), begin, end - 1);
  if (index > begin && time - columns.times()[index - 1] < columns.times()[index] - time) --index;
  PlotHit hit;
  hit.index = index;
  double nearest = 0;
  bool first = true;
  // The chosen parameter is the one whose value at that record is drawn nearest to the point
  // vertically.
  for (const int parameter : panel->plan.parameters) {
    // Columns loaded for other parameters have no value to hit here.
    if (!columns.holds(parameter)) continue;
    const double distance = std::abs(panel->y(columns.values(parameter)[index]) - point.y());
    if (first || distance < nearest) {
      nearest = distance;
      hit.parameter = parameter;
      first = false;
    }
  }
  // No parameter of the panel is loaded, so there is no hit.
  if (first) return {};
  return hit;
}

}  // namespace quorvex
