#pragma once

#include <QBrush>
#include <QFont>
#include <QGraphicsItem>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <memory>

namespace quorvex {

// The type of the row label items, as the toolkit's custom items number
// theirs.
inline constexpr int kRowLabelItemType = 65536 + 2;  // QGraphicsItem::UserType + 2

// A label text laid out as the toolkit's simple text item lays out its text
// (one line per line of the text, cached glyphs), with the box it takes.
struct LaidOutLabel {
  LaidOutLabel(const QString& text, const QFont& font);
  LaidOutLabel(const LaidOutLabel&) = delete;
  LaidOutLabel& operator=(const LaidOutLabel&) = delete;

  QTextLayout layout;
  QRectF bounds;
};

// The laid-out label texts of one font, each made once: the row labels are
// times of day and row numbers that recur from one drawing to the next.
class LabelLayouts {
 public:
  explicit LabelLayouts(const QFont& font) : font_(font) {}
  const QFont& font() const { return font_; }
  std::shared_ptr<const LaidOutLabel> layout(const QString& text);

 private:
  QFont font_;
  QHash<QString, std::shared_ptr<const LaidOutLabel>> layouts_;
};

// A row label. It paints as the toolkit's simple text item of the same
// font, brush and text does, through the same layout and drawing calls, so
// pixel for pixel; but that item lays its text out anew at every painting
// and at every change of text, which made a third of an Open of many logs.
// This one takes its layout, made once per text, from `layouts`.
class RowLabelItem : public QGraphicsItem {
 public:
  // `layouts` serves the item's texts: it must be alive at every call of
  // setText() and paint().
  RowLabelItem(QGraphicsItem* parent, LabelLayouts& layouts)
      : QGraphicsItem(parent), layouts_(layouts) {}
  static_assert(kRowLabelItemType == UserType + 2);
  int type() const override { return kRowLabelItemType; }

  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setBrush(const QBrush& brush);

  QRectF boundingRect() const override { return bounds_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

 private:
  LabelLayouts& layouts_;
  QString text_;
  std::shared_ptr<const LaidOutLabel> layout_;
  QBrush brush_;
  QRectF bounds_;
};

}  // namespace quorvex
