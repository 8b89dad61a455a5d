#include "window/plot/plot_placement.h"

#include <QRegion>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace quorvex {
namespace {

// The start of a span of `length` on [areaStart, areaStart + areaLength),
// as near `wanted` as the area allows.
int Clamped(int wanted, int areaStart, int areaLength, int length) {
  return std::clamp(wanted, areaStart, areaStart + std::max(areaLength - length, 0));
}

std::int64_t OverlapArea(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
}

}  // namespace

QRect PlotWindowPlace(const QRect& available, const QRect& main, const QSize& wanted,
                      const QSize& least) {
  const QSize floor = least.boundedTo(available.size());
  const QSize size = wanted.boundedTo(available.size()).expandedTo(floor);
  const auto onArea = [&](const QPoint& corner, const QSize& s) {
    return QRect(Clamped(corner.x(), available.left(), available.width(), s.width()),
                 Clamped(corner.y(), available.top(), available.height(), s.height()), s.width(),
                 s.height());
  };
  // Beside the main window its top is level with the main window's; above
  // or below it, its left edge. The rooms count to the main window's edge:
  // where the spacing does not fit as well, the plot comes closer.
  const int rightRoom = available.right() - main.right();
  const int leftRoom = main.left() - available.left();
  const int belowRoom = available.bottom() - main.bottom();
  const int aboveRoom = main.top() - available.top();
  const QPoint right(main.right() + 1 + kPlotSpacing, main.top());
  const auto leftOf = [&](const QSize& s) {
    return QPoint(main.left() - kPlotSpacing - s.width(), main.top());
  };
  if (rightRoom >= size.width()) return onArea(right, size);
  if (leftRoom >= size.width()) return onArea(leftOf(size), size);
  if (belowRoom >= size.height())
    return onArea({main.left(), main.bottom() + 1 + kPlotSpacing}, size);
  if (aboveRoom >= size.height())
    return onArea({main.left(), main.top() - kPlotSpacing - size.height()}, size);

  // Narrower, but beside the main window, where a plot of some use fits.
  const int sideRoom = std::max(rightRoom, leftRoom) - kPlotSpacing;
  if (sideRoom >= floor.width() && sideRoom > 0) {
    const QSize narrower(sideRoom, size.height());
    return onArea(rightRoom >= leftRoom ? right : leftOf(narrower), narrower);
  }

  // Overlapping: across and down, the overlap is least at an end of the
  // area or against an edge of the main window, and the area of the overlap
  // is least where both are.
  const std::array<int, 4> lefts = {main.right() + 1 + kPlotSpacing, available.right() + 1,
                                    main.left() - kPlotSpacing - size.width(), available.left()};
  const std::array<int, 5> tops = {main.top(), main.bottom() + 1 + kPlotSpacing,
                                   main.top() - kPlotSpacing - size.height(),
                                   available.bottom() + 1, available.top()};
  QRect best;
  std::int64_t bestOverlap = std::numeric_limits<std::int64_t>::max();
  for (const int left : lefts) {
    for (const int top : tops) {
      const QRect place = onArea({left, top}, size);
      const std::int64_t overlap = OverlapArea(place, main);
      if (overlap < bestOverlap) {
        best = place;
        bestOverlap = overlap;
      }
    }
  }
  return best;
}

bool LiesOnScreens(const QRect& frame, const QList<QRect>& areas) {
  if (frame.isEmpty()) return false;
  QRegion rest(frame);
  for (const QRect& area : areas) rest -= area;
  return rest.isEmpty();
}

}  // namespace quorvex
