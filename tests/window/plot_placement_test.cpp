// Where the plot window opens beside the main window, on the screens
// operators use at 100 % and 150 %, and when a remembered place is kept.
#include <gtest/gtest.h>

#include <QRect>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "window/layout/form_layout.h"
#include "window/plot/plot_placement.h"

namespace quorvex {
namespace {

std::int64_t Overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
}

// The least overlap with `main` of a window of `size` anywhere on
// `available`, tried pixel by pixel.
std::int64_t LeastOverlap(const QRect& available, const QRect& main, const QSize& size) {
  std::int64_t least = Overlap(QRect(available.topLeft(), size), main);
  for (int y = available.top(); y + size.height() - 1 <= available.bottom(); ++y) {
    for (int x = available.left(); x + size.width() - 1 <= available.right(); ++x) {
      least = std::min(least, Overlap(QRect(QPoint(x, y), size), main));
      if (least == 0) return 0;
    }
  }
  return least;
}

// The plot's wanted frame, 1100 x 700 pixels and a window manager's frame,
// and the least it is made.
const QSize kWanted(1116, 740);
const QSize kLeast(600, 420);

struct Screen {
  const char* name;
  QRect available;  // device-independent pixels
};

// Screens of 1280 x 1024, 1024 x 768 and 1920 x 1080 at 100 % and at 150 %,
// where the same screen offers two thirds of the device-independent pixels.
const Screen kScreens[] = {
    {"1280 x 1024 at 100 %", {0, 0, 1280, 1024}},
    {"1280 x 1024 at 100 % with a top panel", {0, 28, 1280, 996}},
    {"1024 x 768 at 100 %", {0, 0, 1024, 768}},
    {"1920 x 1080 at 100 %", {0, 0, 1920, 1080}},
    {"1920 x 1080 at 100 % with a task bar", {0, 0, 1920, 1040}},
    {"1280 x 1024 at 150 %", {0, 0, 853, 682}},
    {"1024 x 768 at 150 %", {0, 0, 683, 512}},
    {"1920 x 1080 at 150 %", {0, 0, 1280, 720}},
    {"1920 x 1080 at 150 % right of a first screen", {1920, 0, 1280, 720}},
};

// The main window where it usually stands: in the middle, as the program
// places it, at the area's top-left corner and pushed to its right edge.
// Its frame measures 689 x 657 pixels, less where the area is smaller.
std::vector<std::pair<std::string, QRect>> MainPlaces(const QRect& available) {
  const QSize frame = QSize(689, 657).boundedTo(available.size());
  const QPoint centred = form_layout::CentredPlace(frame, available);
  return {{"centred", QRect(centred, frame)},
          {"top left", QRect(available.topLeft(), frame)},
          {"at the right edge",
           QRect(QPoint(available.right() + 1 - frame.width(), available.top() + 40), frame)
               .intersected(available)}};
}

TEST(PlotWindowPlace, besideTheMainWindowWhereThereIsRoomElseOverlappingTheLeast) {
  for (const Screen& screen : kScreens) {
    for (const auto& [where, main] : MainPlaces(screen.available)) {
      SCOPED_TRACE(std::string(screen.name) + ", main window " + where);
      const QRect plot = PlotWindowPlace(screen.available, main, kWanted, kLeast);
      EXPECT_TRUE(screen.available.contains(plot));
      const QSize full = kWanted.boundedTo(screen.available.size());
      const std::int64_t least = LeastOverlap(screen.available, main, full);
      if (least == 0) {
        EXPECT_EQ(plot.size(), full);
        EXPECT_EQ(Overlap(plot, main), 0);
        continue;
      }
      // Narrower beside the main window where a plot of the least width fits.
      const int sideRoom =
          std::max(screen.available.right() - main.right(), main.left() - screen.available.left());
      if (sideRoom >= kLeast.width() + kPlotSpacing) {
        EXPECT_EQ(Overlap(plot, main), 0);
        EXPECT_GE(plot.width(), kLeast.width());
        EXPECT_EQ(plot.height(), full.height());
        continue;
      }
      EXPECT_EQ(plot.size(), full);
      EXPECT_EQ(Overlap(plot, main), least);
    }
  }
}

// The places themselves, worked out by hand for the operators' screens.
TEST(PlotWindowPlace, standsRightElseLeftElseNarrowerElseWhereItCoversLeast) {
  struct Case {
    const char* name;
    QRect available;
    QRect main;
    QSize wanted;
    QRect plot;
  };
  const Case cases[] = {
      {"room on both sides: right, level with the main window",
       {0, 0, 2560, 1440},
       {100, 300, 689, 657},
       {1100, 700},
       {797, 300, 1100, 700}},
      {"room on the left only",
       {0, 0, 1920, 1080},
       {1231, 0, 689, 657},
       {1100, 700},
       {123, 0, 1100, 700}},
      {"room below only",
       {0, 0, 1280, 1440},
       {100, 0, 689, 657},
       {1100, 700},
       {100, 665, 1100, 700}},
      {"kept on the area where room below is short by its left",
       {0, 0, 1280, 1440},
       {295, 0, 689, 657},
       {1100, 700},
       {180, 665, 1100, 700}},
      {"1920 x 1080, centred: narrower on the right",
       {0, 0, 1920, 1080},
       {615, 211, 689, 657},
       kWanted,
       {1312, 211, 608, 740}},
      {"1280 x 1024, centred: over the main window's lower part",
       {0, 0, 1280, 1024},
       {295, 183, 689, 657},
       kWanted,
       {164, 284, 1116, 740}},
      {"1024 x 768 at 150 %: the whole area",
       {0, 0, 683, 512},
       {0, 0, 683, 512},
       kWanted,
       {0, 0, 683, 512}},
      {"closer than the spacing where only that fits",
       {0, 0, 1800, 1000},
       {0, 0, 689, 657},
       {1105, 700},
       {695, 0, 1105, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlotWindowPlace(c.available, c.main, c.wanted, kLeast), c.plot);
  }
}

TEST(LiesOnScreens, aRememberedPlaceIsKeptOnlyWhereItCanStillBeSeenWhole) {
  const QList<QRect> two = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
  const QList<QRect> one = {{0, 0, 1024, 768}};
  struct Case {
    const char* name;
    QRect frame;
    QList<QRect> areas;
    bool lies;
  };
  const Case cases[] = {
      {"on the first screen", {100, 100, 1116, 740}, two, true},
      {"across both screens", {900, 100, 1116, 740}, two, true},
      {"on the second screen, now gone", {1400, 100, 1116, 740}, one, false},
      {"reaching below the smaller screen", {0, 100, 1016, 740}, one, false},
      {"in the corner below the first screen", {1000, 600, 600, 460}, two, false},
      {"filling the area exactly", {0, 0, 1024, 768}, one, true},
      {"no frame", {}, one, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LiesOnScreens(c.frame, c.areas), c.lies);
  }
}

}  // namespace
}  // namespace quorvex
