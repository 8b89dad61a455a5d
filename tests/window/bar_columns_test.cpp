#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QImage>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "tests/window/chart_scene.h"
#include "window/chart/bar_item.h"
#include "window/chart/chart_frame.h"
#include "window/chart/chart_plan.h"
#include "window/chart/row_axis.h"

namespace quorvex {
namespace {

QApplication& Application() {
  static int argc = 1;
  static char name[] = "bar_columns_test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

// A shown chart view `width` pixels wide and 300 high: `values` as bars
// (filled with `fill`, outlined by a 1-pixel pen of `outline`) over rows on
// the horizontal axis and a value axis from -50 to 100.
struct BarChart {
  QChartView view;
  QLineSeries* anchor = new QLineSeries;
  BarItem* bars = nullptr;

  BarChart(const std::vector<double>& values, int width, const QColor& fill,
           const QColor& outline) {
    view.resize(width, 300);
    QChart* chart = view.chart();
    chart->legend()->hide();
    anchor->setPen(Qt::NoPen);
    chart->addSeries(anchor);
    auto* rows = new QValueAxis;
    auto* scale = new QValueAxis;
    rows->setRange(-0.5, static_cast<double>(values.size()) - 0.5);
    scale->setRange(-50, 100);
    chart->addAxis(rows, Qt::AlignBottom);
    chart->addAxis(scale, Qt::AlignLeft);
    anchor->attachAxis(rows);
    anchor->attachAxis(scale);
    bars = new BarItem(chart, anchor);
    bars->setBrush(fill);
    QPen pen(outline);
    pen.setWidthF(1.0);
    bars->setPen(pen);
    bars->setValues(values, 0.35);
    view.show();
  }
};

// Where there are many more bars than pixel columns, each column is painted
// as one shape: the painted pixels of every column reach from the highest
// to the lowest edge of the bars that fall into it, as the bars drawn one by
// one would. The expected extents are worked out here from the axes alone.
TEST(BarColumnsTest, eachPixelColumnCoversItsBarsFullExtent) {
  Application();
  const QColor fill(0x20, 0x9f, 0xdf);
  const QColor outline = fill.darker(150);
  std::vector<double> values(5000);
  for (std::size_t i = 0; i < values.size(); ++i)  // tall, short, negative, zero
    values[i] = i % 97 == 0 ? 90.0 : i % 13 == 0 ? -40.0 : i % 5 == 0 ? 0.0 : 10.0 + i % 7;

  BarChart shown(values, 500, fill, outline);
  QChartView& view = shown.view;
  QChart* chart = view.chart();
  QLineSeries* anchor = shown.anchor;
  const QImage image = view.grab().toImage();

  const QRectF plot = chart->plotArea();
  const QPointF origin = chart->mapToPosition(QPointF(0, 0), anchor);
  const QPointF unit = chart->mapToPosition(QPointF(1, 1), anchor);
  const double xScale = unit.x() - origin.x();
  const double yScale = unit.y() - origin.y();
  ASSERT_LT(0.7 * xScale, 0.5) << "the bars must be narrower than a pixel";

  int columnsChecked = 0;
  for (int x = static_cast<int>(std::ceil(plot.left())) + 2; x < static_cast<int>(plot.right()) - 2;
       ++x) {
    // The bars whose left edge lies in this column, as the painter groups
    // them, must be covered; the outline of a neighbouring column may reach
    // half a pen into this one, but nothing reaches further.
    double top = origin.y();
    double bottom = origin.y();
    double reachTop = origin.y();
    double reachBottom = origin.y();
    bool any = false;
    for (std::size_t row = 0; row < values.size(); ++row) {
      const double left = origin.x() + (static_cast<double>(row) - 0.35) * xScale;
      const double column = std::floor(left);
      if (column < x - 1 || column > x + 1) continue;
      const double y = origin.y() + values[row] * yScale;
      reachTop = std::min(reachTop, y);
      reachBottom = std::max(reachBottom, y);
      if (column != x) continue;
      any = true;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
    if (!any) continue;
    int paintedTop = -1;
    int paintedBottom = -1;
    for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y) {
      const QRgb colour = image.pixel(x, y);
      if (colour == outline.rgb() || colour == fill.rgb()) {
        if (paintedTop < 0) paintedTop = y;
        paintedBottom = y;
      }
    }
    ASSERT_GE(paintedTop, 0) << "column " << x << " is not painted";
    EXPECT_LE(paintedTop, top + 1.5) << "column " << x;
    EXPECT_GE(paintedBottom, bottom - 1.5) << "column " << x;
    EXPECT_GE(paintedTop, reachTop - 1.5) << "column " << x;
    EXPECT_LE(paintedBottom, reachBottom + 1.5) << "column " << x;
    ++columnsChecked;
  }
  EXPECT_GT(columnsChecked, 300);
}

// Where every column's shape is no wider than the outline's pen, the bars
// are painted as one mass of the pen's colour: the same pixels as each
// column's shape, widened by half a pen, filled on its own.
TEST(BarColumnsTest, shapesNarrowerThanThePenPaintAsTheirFills) {
  Application();
  const QColor fill(0x20, 0x9f, 0xdf);
  const QColor outline = fill.darker(150);
  int narrowCases = 0;
  for (const int rowCount : {380, 401, 433, 457, 489, 520, 560, 611, 777, 901, 1013}) {
    SCOPED_TRACE(rowCount);
    std::vector<double> values(static_cast<std::size_t>(rowCount));
    for (std::size_t i = 0; i < values.size(); ++i)  // tall, short, negative, zero
      values[i] = i % 97 == 0   ? 90.0
                  : i % 13 == 0 ? -40.0
                  : i % 5 == 0  ? 0.0
                                : 10.0 + i % 7 + 0.37 * (i % 3);

    BarChart shown(values, 600, fill, outline);
    QChartView& view = shown.view;
    QChart* chart = view.chart();
    QLineSeries* anchor = shown.anchor;
    BarItem* bars = shown.bars;
    QCoreApplication::processEvents();
    const QImage ours = view.grab().toImage();

    // The column shapes as the item groups them: the bars whose left edge
    // falls in one pixel column.
    const QPointF origin = chart->mapToPosition(QPointF(0, 0), anchor);
    const QPointF unit = chart->mapToPosition(QPointF(1, 1), anchor);
    const double xScale = unit.x() - origin.x();
    const double yScale = unit.y() - origin.y();
    QList<QRectF> shapes;
    double column = -1e9;
    for (std::size_t row = 0; row < values.size(); ++row) {
      const double left = origin.x() + (static_cast<double>(row) - 0.35) * xScale;
      const QRectF bar = QRectF(QPointF(left, origin.y() + values[row] * yScale),
                                QPointF(left + 0.7 * xScale, origin.y()))
                             .normalized();
      if (std::floor(bar.left()) != column) {
        column = std::floor(bar.left());
        shapes.append(bar);
      } else {
        shapes.back() |= bar;
      }
    }
    bool narrow = true;
    for (QRectF& shape : shapes) {
      narrow = narrow && shape.width() <= 1.0;
      shape.adjust(-0.5, -0.5, 0.5, 0.5);
    }
    if (!narrow) continue;  // outlined shapes: not this rule

    bars->hide();
    QCoreApplication::processEvents();
    QImage theirs = view.grab().toImage();
    {
      QPainter painter(&theirs);
      painter.setTransform(chart->sceneTransform() * view.viewportTransform());
      painter.setClipRect(chart->plotArea());
      painter.setPen(Qt::NoPen);
      painter.setBrush(outline);
      painter.drawRects(shapes);
    }
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x) differing += ours.pixel(x, y) != theirs.pixel(x, y);
    EXPECT_EQ(differing, 0);
    ++narrowCases;
  }
  EXPECT_GE(narrowCases, 5);
}

// A vertical or horizontal line of the zero-width pen covers the pixels of
// one rectangle, found from its ends alone: the same as the painter's own
// line, for ends at whole pixels, halves and other fractions, either way
// round.
TEST(RowAxisTest, anAxisAlignedHairlineCoversOneRectangle) {
  const QColor colour(0xd6, 0xd6, 0xd6);
  QPen pen(colour);
  pen.setWidthF(0.0);
  const QLineF lines[] = {
      {10, 5, 10, 40},
      {10.5, 5.5, 10.5, 40.5},
      {10.49, 5.01, 10.49, 39.99},
      {10.999, 4.99, 10.999, 40.01},
      {17.25, 40.75, 17.25, 3.125},
      {3, 20, 50, 20},
      {3.5, 20.5, 50.5, 20.5},
      {50.75, 21.99, 3.2, 21.99},
      {7.0, 7.0, 7.0, 11.0},
      {7.3, 30.0, 7.3, 34.0},
      {5.01, 44.0, 57.99, 44.0},
      {20.0, 2.0, 20.0, 2.9},
  };
  for (const QLineF& line : lines) {
    SCOPED_TRACE(QString("%1,%2 %3,%4")
                     .arg(line.x1())
                     .arg(line.y1())
                     .arg(line.x2())
                     .arg(line.y2())
                     .toStdString());
    QImage drawn(64, 64, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
      QPainter painter(&drawn);
      painter.setPen(pen);
      painter.drawLine(line);
    }
    const std::optional<QRect> pixels = AxisAlignedHairline(line);
    ASSERT_TRUE(pixels.has_value());
    QImage filled(64, 64, QImage::Format_RGB32);
    filled.fill(Qt::white);
    {
      QPainter painter(&filled);
      painter.fillRect(*pixels, colour);
    }
    EXPECT_TRUE(drawn == filled);
  }
  EXPECT_FALSE(AxisAlignedHairline(QLineF(3, 4, 20, 30)).has_value()) << "slanted";
  EXPECT_FALSE(AxisAlignedHairline(QLineF(3, 4, 3, 4)).has_value()) << "a point";
}

// The chart's background paints the pixels of a plain rectangle item of
// the same brush, pen and box: for the light theme's gradient (one colour,
// filled as such), for the chart's own brush, a gradient of two colours and
// one with a pen (painted as any rectangle item), over boxes at whole and
// fractional places, on devices of 1 to 2 pixels a point and through a
// scaled painter.
TEST(RowAxisTest, theChartBackgroundPaintsAsARectangleItem) {
  Application();
  QLinearGradient uniform(0.5, 0.0, 0.5, 1.0);
  uniform.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
  uniform.setColorAt(1.0, QColor(0xff, 0xff, 0xff));
  uniform.setCoordinateMode(QGradient::ObjectBoundingMode);
  QLinearGradient twoColours = uniform;
  twoColours.setColorAt(1.0, QColor(0xe0, 0xe8, 0xff));
  struct Look {
    const char* name;
    QBrush brush;
    QPen pen;
  };
  const Look looks[] = {{"one colour", QBrush(uniform), Qt::NoPen},
                        {"the chart's", QChart().backgroundBrush(), QChart().backgroundPen()},
                        {"two colours", QBrush(twoColours), Qt::NoPen},
                        {"with a pen", QBrush(uniform), QPen(Qt::darkGray, 1.0)}};
  const QRectF boxes[] = {{9, 9, 639, 247},
                          {9.5, 9.5, 100, 60},
                          {10.25, 3.75, 80.5, 90.25},
                          {0.4, 0.6, 120.1, 99.9},
                          {13.5, 7.49, 33.51, 44.5},
                          {25.5, 0.5, 60.5, 30.5},
                          {3.125, 5.875, 40.375, 20.625}};
  for (const Look& look : looks)
    for (const double ratio : {1.0, 1.25, 1.5, 2.0})
      for (const double scale : {1.0, 1.5})
        for (const QRectF& box : boxes) {
          auto painted = [&](QGraphicsRectItem& item) {
            item.setRect(box);
            item.setBrush(look.brush);
            item.setPen(look.pen);
            QImage image(static_cast<int>(700 * ratio), static_cast<int>(300 * ratio),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0xf0, 0xf0, 0xf0));
            QPainter painter(&image);
            painter.translate(16.0, 3.5);
            painter.scale(scale, scale);
            QStyleOptionGraphicsItem option;
            item.paint(&painter, &option, nullptr);
            return image;
          };
          QGraphicsRectItem theirs;
          ChartBackgroundItem ours;
          EXPECT_TRUE(painted(ours) == painted(theirs))
              << look.name << ", " << ratio << " pixels a point, scaled " << scale << ", box at "
              << box.x() << "," << box.y();
        }
}

// A line of many more rows than pixel columns is drawn through each
// column's lowest and highest point only; the frame still reports every
// row's value, and a narrow spike survives.
TEST(LineColumnsTest, theLineKeepsEachColumnsLowestAndHighestPoint) {
  Application();
  ChartFrame frame;
  frame.resize(600, 400);
  ChartPlan plan;
  plan.form = ChartForm::Line;
  for (int row = 1; row <= 10000; ++row)
    plan.values.push_back(row == 4321 ? 500.0 : row == 8765 ? -300.0 : std::sin(row / 50.0) * 10);
  frame.show();
  frame.draw(plan);
  const QImage image = frame.chartView()->grab().toImage();
  (void)image;

  EXPECT_EQ(frame.shownValues(), plan.values);
  EXPECT_EQ(frame.shownRowCount(), 10000);
  auto* series = qobject_cast<QLineSeries*>(frame.chartView()->chart()->series().value(0));
  ASSERT_NE(series, nullptr);
  const QList<QPointF> points = series->points();
  const double width = frame.chartView()->chart()->plotArea().width();
  ASSERT_GT(width, 100);
  EXPECT_LE(points.size(), 2 * std::ceil(width) + 2);
  bool spike = false;
  bool dip = false;
  double lastX = -1;
  for (const QPointF& point : points) {
    // Row r of n stands in the middle of the n-th part of the axis's 0 to 1.
    const int row = static_cast<int>(std::lround(point.x() * 10000 - 0.5)) + 1;
    ASSERT_GE(row, 1);
    ASSERT_LE(row, 10000);
    EXPECT_EQ(point.y(), plan.values[static_cast<std::size_t>(row - 1)]);
    EXPECT_GT(point.x(), lastX);
    lastX = point.x();
    spike = spike || row == 4321;
    dip = dip || row == 8765;
  }
  EXPECT_TRUE(spike);
  EXPECT_TRUE(dip);
}

// The row axis, with its rotated labels, is made once for as long as the
// rows and their labels stay; a drawing with other labels or another number
// of rows shows its own.
TEST(RowAxisTest, theRowAxisStaysWhileItsLabelsDoNotChange) {
  Application();
  ChartFrame frame;
  auto plan = [](int rows, const char* first) {
    ChartPlan p;
    p.values.assign(static_cast<std::size_t>(rows), 1.0);
    p.labels = {{1, first}, {rows, "12:30"}};
    return p;
  };
  auto rowAxis = [&] {
    const QList<QAbstractAxis*> axes = frame.chartView()->chart()->axes(Qt::Horizontal);
    return axes.size() == 1 ? axes[0] : nullptr;
  };
  frame.draw(plan(50, "12:00"));
  QAbstractAxis* first = rowAxis();
  ASSERT_NE(first, nullptr);
  ChartPlan line = plan(50, "12:00");
  line.form = ChartForm::Line;
  line.values.assign(50, -3.0);
  frame.draw(line);
  EXPECT_EQ(rowAxis(), first);
  EXPECT_EQ(frame.shownValues(), line.values);

  const std::vector<std::pair<int, QString>> expected = {{1, "12:01"}, {50, "12:30"}};
  frame.draw(plan(50, "12:01"));
  EXPECT_EQ(frame.shownLabels(), expected);
  const std::vector<std::pair<int, QString>> longer = {{1, "12:01"}, {60, "12:30"}};
  frame.draw(plan(60, "12:01"));
  EXPECT_EQ(frame.shownLabels(), longer);
  EXPECT_EQ(frame.chartView()->chart()->axes(Qt::Horizontal).size(), 1);
  EXPECT_EQ(frame.chartView()->chart()->axes(Qt::Vertical).size(), 1);
}

// A row label is the text of a log: characters that mean markup to the
// chart's rich-text labels show as they are written, and labels of the same
// text stay apart.
TEST(RowAxisTest, labelTextsShowAsWrittenWhateverTheirCharacters) {
  Application();
  ChartFrame frame;
  frame.resize(600, 400);
  frame.show();
  QCoreApplication::processEvents();
  ChartPlan plan;
  plan.values = {1.0, 2.0, 3.0, 4.0, 5.0};
  plan.labels = {{1, "<b>x"}, {2, "a&amp"}, {3, "<!--"}, {4, "12:00"}, {5, "12:00"}};
  frame.draw(plan);

  const std::vector<std::pair<int, QString>> expected = {
      {1, "<b>x"}, {2, "a&amp"}, {3, "<!--"}, {4, "12:00"}, {5, "12:00"}};
  EXPECT_EQ(frame.shownLabels(), expected);
  // The label items under the plot area, left to right.
  const QStringList shown = TextsBelowPlot(frame.chartView()->chart());
  EXPECT_EQ(shown, QStringList({"<b>x", "a&amp", "<!--", "12:00", "12:00"}));
}

// The row axis is drawn by the chart's own items: line, ticks, grid lines
// and labels stand, pixel for pixel, where the chart component put those of
// an axis of categories ending at the labelled rows, in a band as high as
// it made. The component's axis, switched on in their place, gives the same
// picture and the same plot area.
TEST(RowAxisTest, theRowAxisLooksAsTheChartComponentsOwn) {
  Application();
  enum class Kind { Times, Numbers, Words };
  struct Case {
    const char* name;
    int rows;
    Kind kind;
    ChartForm form = ChartForm::Bars;
  };
  // Label lengths that leave the plot area's bottom edge at various
  // fractions of a pixel.
  for (const Case& c : {Case{"times of 1,000 rows", 1000, Kind::Times},
                        Case{"numbers of 30 rows", 30, Kind::Numbers},
                        Case{"numbers of 10,000 rows", 10000, Kind::Numbers},
                        Case{"times of 7 rows", 7, Kind::Times},
                        Case{"numbers of 5 rows", 5, Kind::Numbers},
                        Case{"words of 9 rows", 9, Kind::Words},
                        Case{"words of 300 rows", 300, Kind::Words},
                        Case{"line of 1,000 rows", 1000, Kind::Times, ChartForm::Line},
                        Case{"no rows", 0, Kind::Times}}) {
    ChartFrame frame;
    frame.resize(700, 330);
    frame.show();
    QCoreApplication::processEvents();
    ChartPlan plan;
    plan.form = c.form;
    plan.penWidth = c.form == ChartForm::Line ? kLineWidth : kBarOutlineWidth;
    for (int row = 1; row <= c.rows; ++row) plan.values.push_back(std::sin(row * 0.01) * 50 + 20);
    plan.division = LabelDivision(c.rows);
    for (int row = 1; row <= c.rows; row += plan.division) {
      const std::string time = std::to_string(10 + row / 600) + ":" + std::to_string(10 + row % 50);
      const std::string word = std::string(1 + row % 4, 'w') + "ix";
      plan.labels.push_back({row, c.kind == Kind::Times     ? time
                                  : c.kind == Kind::Numbers ? std::to_string(row)
                                                            : word});
    }
    frame.draw(plan);
    QCoreApplication::processEvents();
    QChart* chart = frame.chartView()->chart();
    const QImage ours = frame.chartView()->grab().toImage();
    const QRectF ourPlot = chart->plotArea();

    // The component's own: an axis of categories that end at the labelled
    // rows, with its labels (kept apart by a comment, as categories must
    // be), line and grid lines in the theme's pens drawn one pixel wide;
    // this chart's own items and band gone, the chart's background and
    // layout margins as a new chart has them.
    auto* rowAxis = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).at(0));
    ASSERT_NE(rowAxis, nullptr);
    rowAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rowAxis->setLabelsAngle(-90);
    rowAxis->setTruncateLabels(false);
    int mark = 0;
    for (const ChartRowLabel& label : plan.labels)
      rowAxis->append(QString::fromStdString(label.text) + QString("<!--%1-->").arg(mark++),
                      (label.row - 0.5) / c.rows);
    QPen line = rowAxis->linePen();
    line.setWidthF(0.0);
    rowAxis->setLinePen(line);
    QPen grid = rowAxis->gridLinePen();
    grid.setWidthF(0.0);
    rowAxis->setGridLinePen(grid);
    rowAxis->setLabelsVisible(true);
    rowAxis->setLineVisible(true);
    rowAxis->setGridLineVisible(true);
    for (QGraphicsItem* item : chart->childItems())
      if (item->type() == kRowLabelItemType || dynamic_cast<QGraphicsRectItem*>(item) != nullptr ||
          item->type() == kRowAxisLineItemType)
        item->hide();
    chart->setBackgroundVisible(true);
    QChart fresh;
    qreal left, top, right, bottom;
    fresh.layout()->getContentsMargins(&left, &top, &right, &bottom);
    chart->layout()->setContentsMargins(left, top, right, bottom);
    chart->layout()->activate();
    QCoreApplication::processEvents();
    QImage theirs = frame.chartView()->grab().toImage();
    // Without categories the component never lays its axis line out and
    // draws it as a dot in the view's corner; the chart draws no line then.
    if (c.rows == 0) theirs.setPixel(0, 0, ours.pixel(0, 0));

    EXPECT_EQ(ourPlot, chart->plotArea()) << c.name;
    EXPECT_TRUE(ours == theirs) << c.name;
    if (ours != theirs) {
      int differing = 0;
      for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) differing += ours.pixel(x, y) != theirs.pixel(x, y);
      ADD_FAILURE() << c.name << ": " << differing << " pixels differ";
    }
  }
}

}  // namespace
}  // namespace quorvex
