#pragma once

#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "window/chart/row_label_item.h"

namespace quorvex {

// The texts the chart shows below its plot area, left to right: its row
// labels as the user reads them, whatever kind of text item draws them.
inline QStringList TextsBelowPlot(QChart* chart) {
  std::vector<std::pair<double, QString>> texts;
  std::vector<QGraphicsItem*> items = {chart};
  while (!items.empty()) {
    QGraphicsItem* item = items.back();
    items.pop_back();
    for (QGraphicsItem* child : item->childItems()) items.push_back(child);
    if (!item->isVisible()) continue;
    QString text;
    if (auto* rich = dynamic_cast<QGraphicsTextItem*>(item))
      text = rich->toPlainText();
    else if (auto* plain = dynamic_cast<QGraphicsSimpleTextItem*>(item))
      text = plain->text();
    else if (auto* label = dynamic_cast<RowLabelItem*>(item))
      text = label->text();
    if (text.isEmpty()) continue;
    const QRectF place = item->mapRectToItem(chart, item->boundingRect());
    if (place.top() >= chart->plotArea().bottom()) texts.emplace_back(place.center().x(), text);
  }
  std::sort(texts.begin(), texts.end());
  QStringList shown;
  for (const auto& text : texts) shown << text.second;
  return shown;
}

}  // namespace quorvex
