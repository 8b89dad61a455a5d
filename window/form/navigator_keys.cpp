/*
 * Turns a navigator key into the position it moves to, clamped into the navigator's range, or -1
 * for any key it does not handle.
 */
#include "window/form/navigator_keys.h"

#include <Qt>
#include <algorithm>

namespace quorvex {

int NavigatorKeyTarget(int key, int position, int minimum, int maximum) {
  int target = 0;
  switch (key) {
    case Qt::Key_Left: target = position - 1; break;
    case Qt::Key_Right: target = position + 1; break;
    case Qt::Key_PageUp: target = position - kNavigatorPageStep; break;
    case Qt::Key_PageDown: target = position + kNavigatorPageStep; break;
    case Qt::Key_Home: target = minimum; break;
    case Qt::Key_End: target = maximum; break;
    default: return -1;
  }
  // A maximum below minimum collapses the range to minimum, so clamp never gets an inverted range;
  // Page Down from 95 in 1 to 100 gives 100.
  return std::clamp(target, minimum, std::max(minimum, maximum));
}

}  // namespace quorvex
