#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <functional>

#include "window/chart/row_label_item.h"

namespace quorvex {
namespace {

QApplication& Application() {
  static int argc = 1;
  static char name[] = "row_label_item_test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

// The scene with the one item `make` puts into it, rendered one to one into
// an image over a light grey background.
QImage Rendered(const std::function<void(QGraphicsScene&)>& make) {
  QGraphicsScene scene(0, 0, 160, 160);
  make(scene);
  QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0xf0, 0xf0, 0xf0));
  QPainter painter(&image);
  scene.render(&painter, QRectF(0, 0, 160, 160), QRectF(0, 0, 160, 160));
  painter.end();
  return image;
}

// A row label paints the very pixels of the toolkit's simple text item of
// the same font, brush, text, place and turn, and takes the same box: for
// times, markup, several lines and no text, whole and fractional places,
// turned and upright, small glyphs drawn from the glyph cache and large
// ones filled as outlines, a plain, a translucent and a gradient brush.
TEST(RowLabelItemTest, paintsAsTheToolkitsSimpleTextItem) {
  Application();
  QFont small = QApplication::font();
  small.setPointSize(9);
  QFont large = QApplication::font();
  large.setPixelSize(90);
  QLinearGradient gradient(0, 0, 40, 0);
  gradient.setColorAt(0, Qt::red);
  gradient.setColorAt(1, Qt::blue);
  struct Case {
    QString text;
    QFont font;
    QPointF place;
    double turn;
    QBrush brush;
  };
  const Case cases[] = {
      {"12:34", small, {40.0, 120.0}, -90.0, QBrush(Qt::black)},
      {"12:34", small, {40.3, 119.7}, -90.0, QBrush(Qt::black)},
      {"10000", small, {12.5, 80.25}, -90.0, QBrush(QColor(20, 90, 160))},
      {"<b>x&amp", small, {7.75, 33.4}, 0.0, QBrush(QColor(200, 0, 0, 120))},
      {"two\nlines", small, {60.6, 150.1}, -90.0, QBrush(Qt::black)},
      {"", small, {10.0, 10.0}, -90.0, QBrush(Qt::black)},
      {"Wg", large, {20.4, 150.6}, -90.0, QBrush(Qt::darkGreen)},
      {"12:34", small, {30.2, 110.9}, -90.0, QBrush(gradient)},
  };
  for (const Case& c : cases) {
    QRectF theirBox;
    const QImage theirs = Rendered([&](QGraphicsScene& scene) {
      auto* item = new QGraphicsSimpleTextItem;
      item->setFont(c.font);
      item->setBrush(c.brush);
      item->setRotation(c.turn);
      item->setText(c.text);
      item->setPos(c.place);
      scene.addItem(item);
      theirBox = item->boundingRect();
    });
    LabelLayouts layouts(c.font);
    QRectF ourBox;
    const QImage ours = Rendered([&](QGraphicsScene& scene) {
      auto* item = new RowLabelItem(nullptr, layouts);
      item->setBrush(c.brush);
      item->setRotation(c.turn);
      item->setText(c.text);
      item->setPos(c.place);
      scene.addItem(item);
      ourBox = item->boundingRect();
    });
    EXPECT_EQ(ourBox, theirBox) << c.text.toStdString();
    EXPECT_TRUE(ours == theirs) << c.text.toStdString();
  }
}

// A label whose text changes takes the new text's layout, whether that text
// was met before or not, and labels of one text share one layout.
TEST(RowLabelItemTest, aChangedTextIsDrawnWithItsOwnLayout) {
  Application();
  QFont font = QApplication::font();
  LabelLayouts layouts(font);
  auto draw = [&](const std::function<void(RowLabelItem&)>& texts) {
    return Rendered([&](QGraphicsScene& scene) {
      auto* item = new RowLabelItem(nullptr, layouts);
      item->setBrush(Qt::black);
      item->setRotation(-90.0);
      item->setPos(50.0, 140.0);
      texts(*item);
      scene.addItem(item);
    });
  };
  const QImage fresh = draw([](RowLabelItem& item) { item.setText("07:45"); });
  const QImage changed = draw([](RowLabelItem& item) {
    item.setText("07:45");
    item.setText("23:59:59 long");
    item.setText("07:45");
  });
  const QImage other = draw([](RowLabelItem& item) { item.setText("23:59:59 long"); });
  EXPECT_TRUE(changed == fresh);
  EXPECT_FALSE(other == fresh);
  EXPECT_EQ(layouts.layout("07:45"), layouts.layout("07:45"));
  EXPECT_NE(layouts.layout("07:45"), layouts.layout("07:46"));
}

}  // namespace
}  // namespace quorvex
