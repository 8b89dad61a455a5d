#pragma once

#include <QString>

class QFontMetrics;

namespace quorvex {

// The text the status line shows for `lead`, `path` and `outcome` in a row
// within `width` pixels: whole when it fits; otherwise the path loses folder
// names from its middle ("/home/…/pass.csv has been written"), and
// characters from its middle when that is not enough. The lead and the
// outcome's words stay whole: where they leave the path too little room,
// the path shrinks to a short end and an outcome's reason (what follows its
// first ": " past its first character) is cut at its end instead ("…/pass.bmp
// could not be converted: the conv…", "Receiving from …example.org:8001: 12
// records; connection lost, retrying in 3 s: The rem…"). Only a lead and
// outcome too wide on their own are cut at the end.
QString FittedStatusText(const QString& path, const QString& outcome, const QFontMetrics& metrics,
                         int width, const QString& lead = {});

}  // namespace quorvex
