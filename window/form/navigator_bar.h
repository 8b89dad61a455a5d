#pragma once

#include <QScrollBar>

namespace quorvex {

// The record navigator (HScroll1): a horizontal scroll bar that outlines
// itself while it has the keyboard focus, since the keys step the records
// through it and the toolkit's scroll bars show no focus of their own.
class NavigatorBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit NavigatorBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace quorvex
