#pragma once

namespace quorvex {

// Records one Page Up or Page Down moves the navigator.
inline constexpr int kNavigatorPageStep = 10;

// Where a key (a Qt::Key) moves the navigator from `position` within
// `minimum` to `maximum`: Left and Right one record, Page Up and Page Down
// ten, Home and End to the first and the last. -1 for any other key.
int NavigatorKeyTarget(int key, int position, int minimum, int maximum);

}  // namespace quorvex
