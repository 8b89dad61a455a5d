#include "window/layout/screen_fit.h"

#include <algorithm>

namespace quorvex::form_layout {

QSize ClientViewSize(const QSize& client, const QSize& decoration, const QRect& available,
                     int scrollBarExtent) {
  // Below this the view would show too little to be scrolled sensibly; a
  // screen that small gets a window reaching past it, its corner on it.
  constexpr int kLeastWidth = 160;   // pixels
  constexpr int kLeastHeight = 120;  // pixels
  const int roomWidth = std::max(available.width() - decoration.width(), kLeastWidth);
  const int roomHeight = std::max(available.height() - decoration.height(), kLeastHeight);
  bool acrossBar = client.width() > roomWidth;  // the horizontal scroll bar
  bool downBar = client.height() > roomHeight;  // the vertical one
  // A scroll bar takes room from the other direction, which may then need
  // its own bar too.
  if (acrossBar && !downBar) downBar = client.height() + scrollBarExtent > roomHeight;
  if (downBar && !acrossBar) acrossBar = client.width() + scrollBarExtent > roomWidth;
  const int width = acrossBar ? roomWidth : client.width() + (downBar ? scrollBarExtent : 0);
  const int height = downBar ? roomHeight : client.height() + (acrossBar ? scrollBarExtent : 0);
  return {width, height};
}

}  // namespace quorvex::form_layout
