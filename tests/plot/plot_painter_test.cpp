#include "plot/plot_painter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>
#include <algorithm>
#include <numeric>

#include "base/colour_contrast.h"
#include "plot/plot_image.h"

namespace quorvex {
namespace {

constexpr int kParameter = 6;  // Battery Volt

QGuiApplication& EnsureApplication() {
  static int argc = 1;
  static char name[] = "quorvex-test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QGuiApplication(argc, argv);
  return *application;
}

PlotColumns MakeColumns(const std::vector<double>& times, const std::vector<double>& values) {
  PlotColumns columns;
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::array<double, kParameterCount> record{};
    record[kParameter] = values[i];
    columns.append(times[i], static_cast<std::uint32_t>(i + 1), record);
  }
  columns.finish();
  return columns;
}

// The line alone, drawn in black on white, decimated or record by record.
QImage Trace(const PlotColumns& columns, double t0, double t1, QSize size, bool decimate) {
  EnsureApplication();
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  PlotRequest request;
  request.columns = &columns;
  request.parameters = {kParameter};
  request.t0 = t0;
  request.t1 = t1;
  request.decimate = decimate;
  request.traceOnly = true;
  QPainter painter(&image);
  PaintPlot(painter, image.rect(), request);
  return image;
}

// Rows of the lit pixels of column x.
std::vector<int> LitRows(const QImage& image, int x) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y)
    if (image.pixel(x, y) != qRgb(255, 255, 255)) rows.push_back(y);
  return rows;
}

std::uint32_t Next(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 16;
}

struct OneRecordCase {
  const char* name;
  std::vector<double> times;  // seconds
  double t1;                  // the range is 0..t1 over 200 pixels
};

class OneRecordPerColumnTest : public testing::TestWithParam<OneRecordCase> {};

TEST_P(OneRecordPerColumnTest, DrawsTheSamePixelsAsEveryRecord) {
  const std::vector<double>& times = GetParam().times;
  std::vector<double> values;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < times.size(); ++i) values.push_back(Next(seed) % 1000 / 10.0);
  const PlotColumns columns = MakeColumns(times, values);
  const double t1 = GetParam().t1;
  const QImage full = Trace(columns, 0, t1, {200, 120}, false);
  const QImage decimated = Trace(columns, 0, t1, {200, 120}, true);
  EXPECT_EQ(full, decimated);
  // Something was drawn at all.
  EXPECT_FALSE(LitRows(full, static_cast<int>(times[times.size() / 2] / t1 * 200)).empty());
}

std::vector<double> Every(double first, double step, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) times.push_back(first + step * i);
  return times;
}

std::vector<double> TwoPasses() {
  // Ten seconds per pixel; the second pass begins 710 s after the first
  // ends, so the line breaks between them.
  std::vector<double> times = Every(5, 10, 60);
  const std::vector<double> second = Every(1305, 10, 70);
  times.insert(times.end(), second.begin(), second.end());
  return times;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OneRecordPerColumnTest,
    testing::Values(OneRecordCase{"EveryColumn", Every(0.5, 1, 200), 200},
                      OneRecordCase{"EveryThirdColumn", Every(0.5, 3, 67), 200},
                      OneRecordCase{"TwoPassesWithAGap", TwoPasses(), 2000},
                      OneRecordCase{"RunningOutOfTheRange", Every(-9.5, 7, 35), 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlotTrace, LeavesTheGapBetweenPassesEmptyAndJoinsWithinThem) {
  const std::vector<double> times = TwoPasses();
  const PlotColumns columns = MakeColumns(times, std::vector<double>(times.size(), 5.0));
  for (const bool decimate : {false, true}) {
    const QImage image = Trace(columns, 0, 2000, {200, 120}, decimate);
    // Pass one covers columns 0 to 59, pass two 130 to 199.
    for (int x = 0; x < 200; ++x)
      EXPECT_EQ(LitRows(image, x).empty(), x >= 60 && x < 130) << "column " << x;
  }
}

struct ManyRecordCase {
  const char* name;
  int perColumn;
  double gapEvery;  // seconds between passes; 0 for one pass
};

class ManyRecordsPerColumnTest : public testing::TestWithParam<ManyRecordCase> {};

TEST_P(ManyRecordsPerColumnTest, DrawsTheEnvelopeOfEveryRecord) {
  const ManyRecordCase& c = GetParam();
  const int width = 150;
  // One second per record; each pixel column spans perColumn seconds.
  std::vector<double> times, values;
  std::uint32_t seed = 99;
  for (int i = 0; i < width * c.perColumn; ++i) {
    const double pass = c.gapEvery > 0 ? std::floor(i / c.gapEvery) * 400 : 0;
    times.push_back(i + pass);
    values.push_back(50 + 30 * std::sin(i / 40.0) + (Next(seed) % 200) / 10.0);
  }
  const PlotColumns columns = MakeColumns(times, values);
  const double t1 = times.back() + 1;
  const QImage full = Trace(columns, 0, t1, {width, 200}, false);
  const QImage decimated = Trace(columns, 0, t1, {width, 200}, true);
  int columnsWithRecords = 0;
  for (int x = 0; x < width; ++x) {
    const std::vector<int> fullRows = LitRows(full, x);
    const std::vector<int> decimatedRows = LitRows(decimated, x);
    ASSERT_EQ(fullRows.empty(), decimatedRows.empty()) << "column " << x;
    if (fullRows.empty()) continue;
    ++columnsWithRecords;
    // Same top and bottom within a pixel of rounding, and no pixel of the
    // full drawing outside the decimated one's span.
    EXPECT_NEAR(fullRows.front(), decimatedRows.front(), 1) << "column " << x;
    EXPECT_NEAR(fullRows.back(), decimatedRows.back(), 1) << "column " << x;
  }
  EXPECT_GT(columnsWithRecords, width / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Densities, ManyRecordsPerColumnTest,
    testing::Values(ManyRecordCase{"TenPerColumn", 10, 0},
                      ManyRecordCase{"HundredPerColumn", 100, 0},
                      ManyRecordCase{"PassesInsideColumns", 50, 700}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- images ----------------------------------------------------------------

PlotColumns ThreePasses() {
  std::vector<double> times, values;
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < 60; ++i) {
      times.push_back(1499760000.0 + pass * 5400 + i * 10);
      values.push_back(7.0 + pass * 0.4 + i * 0.01);
    }
  return MakeColumns(times, values);
}

struct ImageCase {
  const char* name;
  PlotImageFormat format;
  QSize size;
};

class PlotImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(PlotImageTest, HasTheChosenSizeAndReadsBack) {
  EnsureApplication();
  const PlotColumns columns = ThreePasses();
  const LimitsReadResult limits = ParseLimits("Battery Volt = 6.6 7.0 8.3 8.5\n");
  PlotRequest request;
  request.columns = &columns;
  request.parameters = {kParameter, 20, 15};
  std::tie(request.t0, request.t1) = FullTimeRange(columns);
  request.limits = &limits.table;
  const QByteArray bytes = RenderPlotImage(request, GetParam().size, GetParam().format);
  ASSERT_FALSE(bytes.isEmpty());
  if (GetParam().format == PlotImageFormat::Png) {
    const QImage image = QImage::fromData(bytes, "PNG");
    EXPECT_EQ(image.size(), GetParam().size);
    return;
  }
  QXmlStreamReader xml(bytes);
  QString width, height;
  int paths = 0;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("svg")) {
      width = xml.attributes().value("width").toString();
      height = xml.attributes().value("height").toString();
    }
    if (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline")) ++paths;
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // Qt writes the size in millimetres at its resolution; the view box is
  // in pixels.
  EXPECT_FALSE(width.isEmpty());
  EXPECT_FALSE(height.isEmpty());
  EXPECT_GT(paths, 0);
  EXPECT_TRUE(bytes.contains(QString("viewBox=\"0 0 %1 %2\"")
                                 .arg(GetParam().size.width())
                                 .arg(GetParam().size.height())
                                 .toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlotImageTest,
    testing::Values(ImageCase{"SmallPng", PlotImageFormat::Png, {200, 200}},
                      ImageCase{"WidePng", PlotImageFormat::Png, {1600, 400}},
                      ImageCase{"Svg", PlotImageFormat::Svg, {1200, 800}},
                      ImageCase{"TallSvg", PlotImageFormat::Svg, {300, 900}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlotImage, FormatFromNameAndSizeText) {
  EXPECT_EQ(PlotImageFormatOf("a/b.png"), PlotImageFormat::Png);
  EXPECT_EQ(PlotImageFormatOf("B.SVG"), PlotImageFormat::Svg);
  EXPECT_FALSE(PlotImageFormatOf("b.jpg").has_value());
  EXPECT_FALSE(PlotImageFormatOf("png").has_value());
  EXPECT_EQ(ParseImageSize("1200x800"), QSize(1200, 800));
  EXPECT_EQ(ParseImageSize("200X10000"), QSize(200, 10000));
  for (const char* bad : {"", "x", "1200", "1200x", "199x800", "1200x10001", "12a0x800",
                          "-300x800", "1200x800x2"})
    EXPECT_FALSE(ParseImageSize(bad).has_value()) << bad;
}

// The captions above the panels are small text on white: each reads at
// 4.5:1 at least, in its trace's own colour where that is dark enough, else
// in a darker shade of the same hue.
TEST(PlotCaptions, ReadOnWhiteInTheirTracesHue) {
  const auto onWhite = [](const QColor& colour) {
    return ContrastRatio({static_cast<std::uint8_t>(colour.red()),
                          static_cast<std::uint8_t>(colour.green()),
                          static_cast<std::uint8_t>(colour.blue())},
                         {255, 255, 255});
  };
  for (int parameter = 0; parameter < kParameterCount; ++parameter) {
    const QColor trace = TraceColour(parameter);
    const QColor caption = CaptionColour(parameter);
    EXPECT_GE(onWhite(caption), 4.5) << parameter;
    if (onWhite(trace) >= 4.5) {
      EXPECT_EQ(caption, trace) << parameter;
    } else {
      EXPECT_LT(caption.value(), trace.value()) << parameter;
      if (trace.hsvHue() >= 0) {
        EXPECT_NEAR(caption.hsvHue(), trace.hsvHue(), 3) << parameter;
      }
    }
  }
}

TEST(PlotLayout, OnePanelPerUnitSharingTheTimeAxis) {
  EnsureApplication();
  const PlotColumns columns = ThreePasses();
  PlotRequest request;
  request.columns = &columns;
  request.parameters = {20, kParameter, 15};
  std::tie(request.t0, request.t1) = FullTimeRange(columns);
  const PlotGeometry geometry = LayoutPlot(request, QRect(0, 0, 800, 600));
  ASSERT_EQ(geometry.panels.size(), 2u);
  EXPECT_EQ(geometry.panels[0].plan.unit, "V");
  EXPECT_EQ(geometry.panels[1].plan.unit, "C");
  // Stacked, one above the other, over the same width.
  EXPECT_EQ(geometry.panels[0].area.left(), geometry.panels[1].area.left());
  EXPECT_EQ(geometry.panels[0].area.width(), geometry.panels[1].area.width());
  EXPECT_LT(geometry.panels[0].area.bottom(), geometry.panels[1].area.top());
  // The value axis spans the data of the panel's parameter, 7.0 to 8.39 V,
  // with a little room: 5 % of the span on either side.
  EXPECT_NEAR(geometry.panels[0].valueMin, 7.0 - 0.0695, 1e-4);
  EXPECT_NEAR(geometry.panels[0].valueMax, 8.39 + 0.0695, 1e-4);
  // The temperatures are all 0 here: a flat line gets one unit either side.
  EXPECT_NEAR(geometry.panels[1].valueMin, -1.1, 1e-9);
  EXPECT_NEAR(geometry.panels[1].valueMax, 1.1, 1e-9);
}

TEST(PlotHitTest, FindsTheNearestRecordInTime) {
  EnsureApplication();
  const PlotColumns columns = ThreePasses();
  PlotRequest request;
  request.columns = &columns;
  request.parameters = {kParameter};
  std::tie(request.t0, request.t1) = FullTimeRange(columns);
  const PlotGeometry geometry = LayoutPlot(request, QRect(0, 0, 1000, 400));
  const PanelGeometry& panel = geometry.panels.front();
  // The record of the second pass's start, index 60.
  const double x = panel.area.left() + geometry.mapping.x(columns.times()[60]);
  const std::optional<PlotHit> hit =
      HitTest(geometry, request, QPoint(static_cast<int>(x), panel.area.center().y()));
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(static_cast<double>(hit->index), 60.0, 1.0);
  EXPECT_EQ(hit->parameter, kParameter);
  EXPECT_FALSE(HitTest(geometry, request, QPoint(2, 2)).has_value());
}

// ---- the frame and the limits ---------------------------------------------

// The whole picture, frame, axes and bands, as the window and the images
// draw it.
QImage Picture(const PlotRequest& request, QSize size, PlotGeometry& geometry) {
  EnsureApplication();
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  geometry = PaintPlot(painter, image.rect(), request);
  return image;
}

// Records at the very start and end of the range are drawn inside the
// panel's frame, not under it: one pass, and two passes years apart, each
// of which falls into one pixel column at an edge.
TEST(PlotFrame, RecordsAtTheRangesEndsAreDrawnInsideTheFrame) {
  std::vector<double> onePass = Every(1499760000, 10, 60);
  std::vector<double> twoPasses = Every(1499760000, 10, 60);
  for (const double time : Every(1499760000 + 3 * 365.25 * 86400, 10, 60)) twoPasses.push_back(time);
  for (const auto& times : {onePass, twoPasses}) {
    std::vector<double> values;
    for (std::size_t i = 0; i < times.size(); ++i) values.push_back(7.0 + 0.01 * static_cast<double>(i));
    const PlotColumns columns = MakeColumns(times, values);
    for (const bool decimate : {true, false}) {
      SCOPED_TRACE(std::to_string(times.size()) + " records, decimated " + std::to_string(decimate));
      PlotRequest request;
      request.columns = &columns;
      request.parameters = {kParameter};
      std::tie(request.t0, request.t1) = FullTimeRange(columns);
      request.decimate = decimate;
      PlotGeometry geometry;
      const QImage image = Picture(request, {800, 300}, geometry);
      ASSERT_EQ(geometry.panels.size(), 1u);
      const PanelGeometry& panel = geometry.panels.front();
      for (const std::size_t i : {std::size_t{0}, times.size() - 1}) {
        const QPoint point(static_cast<int>(panel.area.left() + geometry.mapping.x(times[i])),
                           static_cast<int>(std::lround(panel.y(values[i]))));
        EXPECT_TRUE(panel.area.contains(point)) << "record " << i;
        EXPECT_GT(point.x(), panel.frame.left()) << "record " << i;
        EXPECT_LT(point.x(), panel.frame.right()) << "record " << i;
        // The point's own pixel, or the one beside it where its value
        // falls between two rows.
        bool drawn = false;
        for (int dy = -1; dy <= 1; ++dy)
          drawn = drawn || image.pixelColor(point + QPoint(0, dy)) == TraceColour(kParameter);
        EXPECT_TRUE(drawn) << "record " << i << " at " << point.x() << "," << point.y();
      }
    }
  }
}

// A parameter's trace keeps its colour whatever else is drawn: beside others
// of its unit in its panel, beside other panels, or alone. Each parameter
// holds its own index as its value, so every trace lies on a row of its own.
TEST(PlotColours, AParametersColourDoesNotDependOnTheOthersDrawn) {
  PlotColumns columns;
  const std::vector<double> times = Every(1499760000, 10, 60);
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::array<double, kParameterCount> record{};
    for (int p = 0; p < kParameterCount; ++p) record[static_cast<std::size_t>(p)] = p;
    columns.append(times[i], static_cast<std::uint32_t>(i + 1), record);
  }
  columns.finish();
  // The colour of parameter 6's trace three quarters along its panel.
  const auto colourOf = [&](const std::vector<int>& parameters) {
    PlotRequest request;
    request.columns = &columns;
    request.parameters = parameters;
    std::tie(request.t0, request.t1) = FullTimeRange(columns);
    PlotGeometry geometry;
    const QImage image = Picture(request, {800, 600}, geometry);
    for (const PanelGeometry& panel : geometry.panels) {
      if (std::find(panel.plan.parameters.begin(), panel.plan.parameters.end(), kParameter) ==
          panel.plan.parameters.end())
        continue;
      const int x = panel.area.left() + panel.area.width() * 3 / 4;
      const int y = static_cast<int>(std::lround(panel.y(kParameter)));
      for (int dy = -1; dy <= 1; ++dy) {
        const QColor colour = image.pixelColor(x, y + dy);
        if (colour != Qt::white && colour != QColor(224, 224, 224)) return colour;
      }
    }
    return QColor();
  };
  const QColor alone = colourOf({kParameter});
  ASSERT_TRUE(alone.isValid());
  std::vector<int> all(kParameterCount);
  std::iota(all.begin(), all.end(), 0);
  const std::vector<std::vector<int>> others = {
      {3, kParameter}, {kParameter, 20}, {3, 4, 5, kParameter, 7}, {0, kParameter, 15, 38}, all};
  for (const std::vector<int>& parameters : others) {
    SCOPED_TRACE(::testing::PrintToString(parameters));
    EXPECT_EQ(colourOf(parameters), alone);
  }
}

// The traces of one panel share a unit; each has a colour of its own.
TEST(PlotColours, TheParametersOfOneUnitHaveColoursOfTheirOwn) {
  for (int p = 0; p < kParameterCount; ++p)
    for (int q = p + 1; q < kParameterCount; ++q)
      if (ParameterCatalogue::unit(p) == ParameterCatalogue::unit(q)) {
        EXPECT_NE(TraceColour(p), TraceColour(q)) << p << " and " << q;
      }
}

// Limit bands and threshold lines belong to a panel with records in the
// range: without any, its value axis is made up and the colours would raise
// a false alarm. Records outside the range count as none.
TEST(PlotLimits, NeverColourAPanelWithoutRecords) {
  const LimitsReadResult limits =
      ParseLimits("Battery Volt = 6.6 7.0 8.3 8.5\nBattery Temp = -10 0 40 50\n");
  const PlotColumns empty;
  const PlotColumns elsewhere = ThreePasses();
  const PlotColumns some = ThreePasses();
  const struct {
    const char* label;
    const PlotColumns* columns;
    double t0;
    double t1;
    bool coloured;
  } cases[] = {
      {"no records", &empty, 0, 3600, false},
      {"records years later", &elsewhere, 0, 3600, false},
      {"records in the range", &some, 1499760000, 1499760000 + 3 * 5400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlotRequest request;
    request.columns = c.columns;
    // One panel of a shared limit (bands), one of two traces' own (lines).
    request.parameters = {kParameter, 20, 15};
    request.t0 = c.t0;
    request.t1 = c.t1;
    request.limits = &limits.table;
    PlotGeometry geometry;
    const QImage image = Picture(request, {600, 400}, geometry);
    ASSERT_EQ(geometry.panels.size(), 2u);
    request.limits = nullptr;
    const QImage without = Picture(request, {600, 400}, geometry);
    // The pixels the limits changed.
    int colouredPixels = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) colouredPixels += image.pixel(x, y) != without.pixel(x, y);
    if (c.coloured)
      EXPECT_GT(colouredPixels, 0);
    else
      EXPECT_EQ(colouredPixels, 0);
  }
}

}  // namespace
}  // namespace quorvex
