#pragma once

#include <QRect>
#include <QSize>

namespace quorvex::form_layout {

// The size of the view onto the client area of a window whose frame and menu
// bar add `decoration` to it, on `available`, a screen's area without task
// bars, all in device-independent pixels. Where the whole window fits, the
// view is the client area itself, as designed; where it does not, the view
// is as large as the area allows, and scroll bars `scrollBarExtent` pixels
// thick show the rest of the client area, which keeps its design.
QSize ClientViewSize(const QSize& client, const QSize& decoration, const QRect& available,
                     int scrollBarExtent);

}  // namespace quorvex::form_layout
