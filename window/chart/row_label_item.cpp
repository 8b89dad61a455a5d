#include "window/chart/row_label_item.h"

#include <QPainter>
#include <QPen>
#include <QTextLine>
#include <algorithm>

namespace quorvex {

namespace {

// Layouts kept at most; a day's times of day fit.
constexpr qsizetype kLayoutsKept = 2048;

QString WithLineSeparators(QString text) {
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}

}  // namespace

// The steps of the simple text item's own layout: its text's line breaks as
// line separators, its glyphs cached, one line under the other from the top
// left corner, the box as wide as the widest line.
LaidOutLabel::LaidOutLabel(const QString& text, const QFont& font)
    : layout(WithLineSeparators(text), font) {
  layout.setCacheEnabled(true);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  qreal width = 0;
  qreal y = 0;
  for (int i = 0; i < layout.lineCount(); ++i) {
    QTextLine line = layout.lineAt(i);
    width = std::max(width, line.naturalTextWidth());
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  if (!text.isEmpty()) bounds = QRectF(0, 0, width, y);
}

std::shared_ptr<const LaidOutLabel> LabelLayouts::layout(const QString& text) {
  const auto known = layouts_.constFind(text);
  if (known != layouts_.constEnd()) return *known;
  if (layouts_.size() >= kLayoutsKept) layouts_.clear();
  auto label = std::make_shared<const LaidOutLabel>(text, font_);
  layouts_.insert(text, label);
  return label;
}

void RowLabelItem::setText(const QString& text) {
  if (layout_ != nullptr && text == text_) return;
  text_ = text;
  layout_ = layouts_.layout(text_);
  if (layout_->bounds != bounds_) {
    prepareGeometryChange();
    bounds_ = layout_->bounds;
  }
  update();
}

void RowLabelItem::setBrush(const QBrush& brush) {
  brush_ = brush;
  update();
}

void RowLabelItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (layout_ == nullptr) return;
  painter->setFont(layouts_.font());
  QPen pen;
  pen.setBrush(brush_);
  painter->setPen(pen);
  // As the simple text item does, the painter's brush is set aside for a
  // plain colour. A brush of another kind that item hands to its layout as
  // the outline format of a pen of no style, which draws the same pixels as
  // no format at all.
  if (brush_.style() == Qt::SolidPattern) painter->setBrush(Qt::NoBrush);
  layout_->layout.draw(painter, QPointF(0, 0));
}

}  // namespace quorvex
