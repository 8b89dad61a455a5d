#include "window/form/navigator_bar.h"

#include <QPainter>
#include <QPen>

namespace quorvex {

NavigatorBar::NavigatorBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

void NavigatorBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  // A dotted outline inside the bar's edge, in the desktop's highlight colour
  // with black between the dots, readable on a light and on a dark bar.
  QPainter painter(this);
  const QRect outline = rect().adjusted(0, 0, -1, -1);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawRect(outline);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
  painter.drawRect(outline);
}

void NavigatorBar::focusInEvent(QFocusEvent* event) {
  QScrollBar::focusInEvent(event);
  update();
}

void NavigatorBar::focusOutEvent(QFocusEvent* event) {
  QScrollBar::focusOutEvent(event);
  update();
}

}  // namespace quorvex
