#include "window/form/status_text.h"

#include <QFontMetrics>
#include <QStringList>

namespace quorvex {
namespace {

const QString kEllipsis(QChar(0x2026));

bool Fits(const QString& text, const QFontMetrics& metrics, int width) {
  return metrics.horizontalAdvance(text) <= width;
}

// The path without `count` folder names from its middle, or "" when it has
// no such names to spare. The first name and the file name always stay.
QString WithoutMiddleFolders(const QStringList& parts, QChar separator, int count) {
  int first = 0;
  while (first < parts.size() && parts[first].isEmpty()) ++first;
  const int low = first + 1;                            // first name that may go
  const int spare = static_cast<int>(parts.size()) - 1 - low;  // the file name stays
  if (count > spare) return {};
  const int start = low + (spare - count) / 2;
  QStringList kept = parts.mid(0, start);
  kept << kEllipsis;
  kept << parts.mid(start + count);
  return kept.join(separator);
}

}  // namespace

QString FittedStatusText(const QString& path, const QString& outcome, const QFontMetrics& metrics,
                         int width) {
  const QString whole = path + outcome;
  if (Fits(whole, metrics, width)) return whole;
  const int room = width - metrics.horizontalAdvance(outcome);
  if (path.isEmpty() || room < metrics.horizontalAdvance(kEllipsis + "/x"))
    return metrics.elidedText(whole, Qt::ElideMiddle, width);

  const QChar separator = path.contains('/') ? QChar('/') : QChar('\\');
  const QStringList parts = path.split(separator);
  for (int count = 1;; ++count) {
    const QString shorter = WithoutMiddleFolders(parts, separator, count);
    if (shorter.isEmpty()) break;
    if (Fits(shorter, metrics, room)) return shorter + outcome;
  }
  return metrics.elidedText(path, Qt::ElideMiddle, room) + outcome;
}

}  // namespace quorvex
