// The main window on screens smaller than its design: the client area keeps
// its design and is scrolled; where the window fits, nothing changes.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <string>

#include "tests/window/window_fixture.h"
#include "window/chart/chart_frame.h"
#include "window/commands/window_capture.h"
#include "window/layout/screen_fit.h"

namespace quorvex {
namespace {

const QSize kClient(687, 607);
constexpr int kScrollBar = 16;  // pixels

TEST(ClientViewSize, designedWhereTheWindowFitsElseAsLargeAsTheAreaWithScrollBars) {
  // A window manager's frame and the menu bar add 2 x 50 pixels to the client
  // area at 100 %; at 150 % the menu bar is taller in device-independent
  // pixels too.
  const QSize plain(2, 50);
  const QSize large(2, 64);
  struct Case {
    const char* screen;
    QSize decoration;
    QRect available;
    QSize view;
  };
  const Case cases[] = {
      {"1280 x 1024 at 100 %", plain, {0, 0, 1280, 1024}, kClient},
      {"1024 x 768 at 100 %", plain, {0, 0, 1024, 768}, kClient},
      {"1920 x 1080 at 100 %", plain, {0, 0, 1920, 1080}, kClient},
      {"1280 x 1024 at 150 %", large, {0, 0, 853, 682}, kClient},
      {"1920 x 1080 at 150 %", large, {0, 0, 1280, 720}, kClient},
      {"exactly the window's size", plain, {10, 20, 689, 657}, kClient},
      // Too low and too narrow: both scroll bars, the view filling the area.
      {"1024 x 768 at 150 %", large, {0, 0, 683, 512}, {681, 448}},
      {"1024 x 768 at 150 % with a top panel", large, {0, 28, 683, 484}, {681, 420}},
      // Too low only: the vertical scroll bar beside the whole width.
      {"800 x 600 at 100 %", plain, {0, 0, 800, 600}, {703, 550}},
      // Too narrow only: the horizontal scroll bar below the whole height.
      {"narrow and high", plain, {0, 0, 680, 900}, {678, 623}},
      // The horizontal scroll bar takes the height the window had to spare.
      {"narrow, with a pixel short for the bar", plain, {0, 0, 680, 672}, {678, 622}},
      {"a tiny screen", plain, {0, 0, 100, 100}, {160, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    const QSize view = form_layout::ClientViewSize(kClient, c.decoration, c.available, kScrollBar);
    EXPECT_EQ(view, c.view);
    if (view != kClient && c.available.width() > 300) {
      // The window stays on the area, never larger than it.
      EXPECT_LE(view.width() + c.decoration.width(), c.available.width());
      EXPECT_LE(view.height() + c.decoration.height(), c.available.height());
    }
  }
}

using ScreenFitTest = testsupport::WindowTest;

TEST_F(ScreenFitTest, theWindowKeepsItsDesignWhereItFits) {
  form.fitToArea({0, 0, 1280, 1024});
  EXPECT_EQ(form.centralWidget()->size(), kClient);
  EXPECT_EQ(form.clientArea()->size(), kClient);
  EXPECT_EQ(form.clientArea()->pos(), QPoint(0, 0));
  form.show();
  QApplication::processEvents();
  EXPECT_FALSE(form.clientView()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form.clientView()->verticalScrollBar()->isVisible());
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

// 1024 x 768 at 150 %: every control can still be reached, by the scroll
// bars and by the keyboard, and the capture copies the whole client area as
// designed.
TEST_F(ScreenFitTest, onASmallScreenTheClientAreaIsScrolledAndCapturedWhole) {
  form.fitToArea({0, 0, 1280, 1024});
  form.show();
  QApplication::processEvents();
  const QImage designed = CopyWidgetPixels(form.clientArea());
  const QRect available(0, 0, 683, 512);
  form.fitToArea(available);
  QApplication::processEvents();
  EXPECT_LE(form.frameGeometry().width(), available.width());
  EXPECT_LE(form.frameGeometry().height(), available.height());
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  QScrollArea* view = form.clientView();
  ASSERT_TRUE(view->verticalScrollBar()->isVisible());
  ASSERT_TRUE(view->horizontalScrollBar()->isVisible());
  // The bottom line lies beyond the view until it is scrolled to.
  QWidget* viewport = view->viewport();
  const auto shown = [&](QWidget* control) {
    const QRect place(control->mapTo(viewport, QPoint(0, 0)), control->size());
    return viewport->rect().contains(place);
  };
  for (QWidget* control :
       {static_cast<QWidget*>(form.captureButton()), static_cast<QWidget*>(form.navigator())}) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_FALSE(shown(control));
    view->ensureWidgetVisible(control);
    EXPECT_TRUE(shown(control));
    view->ensureWidgetVisible(form.panel()->optionButton(0));
    EXPECT_FALSE(shown(control));
  }
  view->ensureWidgetVisible(form.navigator());
  // Scrolled away from its corner, the client area still copies whole.
  EXPECT_NE(form.clientArea()->pos(), QPoint(0, 0));
  EXPECT_EQ(CopyWidgetPixels(form.clientArea()), designed);

  // Tab brings the control it reaches into view: the capture button, as the
  // navigator waits for records.
  QApplication::setActiveWindow(&form);
  form.chartFrame()->formCheck()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(form.chartFrame()->formCheck()->hasFocus());
  view->ensureWidgetVisible(form.panel()->optionButton(0));
  ASSERT_FALSE(shown(form.captureButton()));
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(form.chartFrame()->formCheck(), &tab);
  EXPECT_TRUE(form.captureButton()->hasFocus());
  EXPECT_TRUE(shown(form.captureButton()));

  // Back on a screen that holds it, the window shows its design again.
  form.fitToArea({0, 0, 1280, 1024});
  EXPECT_EQ(form.centralWidget()->size(), kClient);
}

// Tab stops only on the form's own controls, never on the view around them.
TEST_F(ScreenFitTest, tabWalksTheControlsOnly) {
  form.fitToArea({0, 0, 683, 512});
  form.show();
  QApplication::setActiveWindow(&form);
  form.captureButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(form.captureButton()->hasFocus());
  for (int n = 0; n < kParameterCount + 4; ++n) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    QWidget* reached = QApplication::focusWidget();
    ASSERT_NE(reached, nullptr);
    EXPECT_TRUE(form.clientArea()->isAncestorOf(reached)) << reached->objectName().toStdString();
  }
}

}  // namespace
}  // namespace quorvex
