#include "window/form/status_text.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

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
                         int width, const QString& lead) {
  const QString whole = lead + path + outcome;
  if (Fits(whole, metrics, width)) return whole;
  const QString shortestPath = kEllipsis + "/x";
  const int room = width - metrics.horizontalAdvance(lead + outcome);
  if (!path.isEmpty() && room >= metrics.horizontalAdvance(shortestPath)) {
    const QChar separator = path.contains('/') ? QChar('/') : QChar('\\');
    const QStringList parts = path.split(separator);
    for (int count = 1;; ++count) {
      const QString shorter = WithoutMiddleFolders(parts, separator, count);
      if (shorter.isEmpty()) break;
      if (Fits(shorter, metrics, room)) return lead + shorter + outcome;
    }
    return lead + metrics.elidedText(path, Qt::ElideMiddle, room) + outcome;
  }

  // The outcome's words are too many for the path to keep its room: the path
  // keeps its end (the file name where that is short), the reason its start.
  QString shownPath;
  if (!path.isEmpty()) {
    const int pathRoom = std::max(metrics.horizontalAdvance(shortestPath), width / 4);
    const QChar separator = path.contains('/') ? QChar('/') : QChar('\\');
    // A name without folders (a TNC's address) is its own end.
    const QString name =
        path.contains(separator) ? kEllipsis + separator + path.section(separator, -1) : path;
    shownPath =
        Fits(name, metrics, pathRoom) ? name : metrics.elidedText(path, Qt::ElideLeft, pathRoom);
  }
  // A ": " right after the path ends the path, not the outcome's words.
  const qsizetype reasonAt = outcome.indexOf(": ", 1);
  const QString words = reasonAt < 0 ? outcome : outcome.left(reasonAt + 2);
  const QString reason = reasonAt < 0 ? QString() : outcome.mid(reasonAt + 2);
  const QString fixed = lead + shownPath + words;
  const int reasonRoom = width - metrics.horizontalAdvance(fixed);
  if (reasonRoom >= metrics.horizontalAdvance(kEllipsis) || (reason.isEmpty() && reasonRoom >= 0))
    return fixed + metrics.elidedText(reason, Qt::ElideRight, reasonRoom);
  return metrics.elidedText(whole, Qt::ElideRight, width);
}

}  // namespace quorvex
