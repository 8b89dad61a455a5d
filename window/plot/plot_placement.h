#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace quorvex {

// Pixels between the plot window and the main window beside it.
inline constexpr int kPlotSpacing = 8;

// Where the plot window's frame goes on `available`, a screen's area without
// task bars, beside the main window's frame `main`; all in device-independent
// pixels. The plot gets `wanted`, bounded by the area, and stands right of
// the main window, else left of it, else below or above it. Where no side
// has room for that size, it takes the wider side's room if that is at least
// `least` wide; where neither is, it keeps its size and stands where it
// covers the least of the main window. It always lies on the area, and is
// never smaller than `least` where the area is not.
QRect PlotWindowPlace(const QRect& available, const QRect& main, const QSize& wanted,
                      const QSize& least);

// Whether every pixel of `frame` lies on one of the screens' `areas`, so
// that a window placed there can be seen and moved.
bool LiesOnScreens(const QRect& frame, const QList<QRect>& areas);

}  // namespace quorvex
