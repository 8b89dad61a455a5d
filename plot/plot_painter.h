#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <optional>
#include <vector>

#include "analysis/limits.h"
#include "analysis/plot_data.h"
#include "analysis/time_axis.h"

class QPainter;

namespace quorvex {

// What to draw: the chosen parameters of the columns over [t0, t1].
struct PlotRequest {
  const PlotColumns* columns = nullptr;
  std::vector<int> parameters;
  double t0 = 0;
  double t1 = 1;
  const LimitTable* limits = nullptr;  // bands; none when null
  // Min/max per pixel column; false draws every record (for comparison).
  bool decimate = true;
  // The line only, without frame, axes and legend (for comparison).
  bool traceOnly = false;
};

// The whole time range of the columns; a single moment gets a minute
// around it, and empty columns the last hour before the epoch's day one.
std::pair<double, double> FullTimeRange(const PlotColumns& columns);

struct PanelGeometry {
  PanelPlan plan;
  QRect frame;  // the frame's lines lie on its edge
  QRect area;   // inside the frame: the time range spans its width
  bool hasData = false;  // records of its parameters lie in the range
  double valueMin = 0;
  double valueMax = 1;
  double y(double value) const;
  double value(double y) const;
};

// Where everything lies in a drawing of a given size.
struct PlotGeometry {
  QRect target;
  QRect traceArea;  // the time range spans its width, inside the panels' frames
  TimeMapping mapping;
  std::vector<PanelGeometry> panels;
  TimeAxisPlan timeAxis;

  // The panel under a point, or null.
  const PanelGeometry* panelAt(QPoint point) const;
  double timeAt(int x) const;
};

// The font of the drawing: the same in the window and in images.
QFont PlotFont();

// The colour of a parameter's trace, by its catalogue index: the same
// whatever else is drawn, and another than those of its unit's others.
QColor TraceColour(int parameter);

// The colour of its caption on the white plot: the trace's colour, a darker
// shade of it where that is too light for small text (4.5:1 on white).
QColor CaptionColour(int parameter);

// Lays out the panels for `request` in `target`.
PlotGeometry LayoutPlot(const PlotRequest& request, const QRect& target);

// Draws the plot into `target` and returns its geometry.
PlotGeometry PaintPlot(QPainter& painter, const QRect& target, const PlotRequest& request);

// The record nearest to `point` in time among those in the range, and of the
// panel's parameters the one whose value lies nearest; nothing outside the
// panels or without records.
struct PlotHit {
  std::size_t index = 0;  // into the columns
  int parameter = 0;
};
std::optional<PlotHit> HitTest(const PlotGeometry& geometry, const PlotRequest& request,
                               QPoint point);

}  // namespace quorvex
