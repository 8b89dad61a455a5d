#pragma once

#include <QString>

class QFontMetrics;

namespace quorvex {

// The text the status line shows for `path` followed by `outcome` within
// `width` pixels: whole when it fits; otherwise the path loses folder names
// from its middle ("/home/…/pass.csv has been written"), and characters from
// its middle when that is not enough. The outcome is always shown whole
// unless it alone is too wide.
QString FittedStatusText(const QString& path, const QString& outcome, const QFontMetrics& metrics,
                         int width);

}  // namespace quorvex
