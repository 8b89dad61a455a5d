// The window as an operator drives it: keyboard, the chart's mouse use, the
// status line and where the window opens.
#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "decoder/log_reader.h"
#include "live/kiss_stream_decoder.h"
#include "live/tnc_session.h"
#include "tests/window/window_fixture.h"
#include "window/form/navigator_keys.h"
#include "window/form/status_text.h"
#include "window/layout/form_layout.h"
#include "window/live/tnc_receiver.h"

namespace quorvex {
namespace {

// ---- where the window opens ------------------------------------------------

TEST(CentredPlace, centresTheWindowOnTheAvailableAreaOrKeepsItsCornerOnIt) {
  // The window measured in device-independent pixels: 687 x 607 of client
  // area, a menu bar and a title bar; at 150 % the menu bar grows.
  struct Case {
    // `frame` is the whole window in device-independent pixels, title bar and menu bar included.
    // `available` is the screen's usable area, and `topLeft` is the expected corner.
    const char* screen;
    QSize frame;
    QRect available;
    QPoint topLeft;
  };
  // Centring halves the spare room and drops the half pixel: (1280 - 689) / 2 = 295 and (1024 -
  // 657) / 2 = 183, and on the second screen 1920 + 295 = 2215. Where the spare room is negative,
  // the corner is clamped to the area's edge. With the top panel (654 - 671 < 0) y becomes 28, at
  // 800 x 600 y becomes 0 while x stays at 55, and at 640 x 480 both go to (10, 20).
  const Case cases[] = {
      {"1280 x 1024 at 100 %", {689, 657}, {0, 0, 1280, 1024}, {295, 183}},
      {"1920 x 1080 with a 40 px task bar", {689, 657}, {0, 0, 1920, 1040}, {615, 191}},
      {"second screen to the right", {689, 657}, {1920, 0, 1280, 1024}, {2215, 183}},
      // 1280 x 1024 at 150 %: 853 x 682 device-independent pixels.
      {"1280 x 1024 at 150 %", {689, 671}, {0, 0, 853, 682}, {82, 5}},
      {"1280 x 1024 at 150 % with a top panel", {689, 671}, {0, 28, 853, 654}, {82, 28}},
      {"800 x 600, too small", {689, 657}, {0, 0, 800, 600}, {55, 0}},
      {"640 x 480, too small both ways", {689, 657}, {10, 20, 640, 480}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    // CentredPlace is a pure function of the two sizes, so no screen is needed for these cases.
    const QPoint place = form_layout::CentredPlace(c.frame, c.available);
    EXPECT_EQ(place, c.topLeft);
    // The top-left corner is always on the area.
    EXPECT_TRUE(c.available.contains(place));
  }
}

using InteractionTest = testsupport::WindowTest;

TEST_F(InteractionTest, theWindowIsPlacedWithItsWholeSize) {
  // placeOnScreen works on the real screen. The check allows 1 pixel per axis because halving an
  // odd difference drops half a pixel.
  form.placeOnScreen();
  const QRect available = form.screen()->availableGeometry();
  const QRect frame = form.frameGeometry();
  // The laid-out window, not a 640 x 480 one, sits in the middle.
  ASSERT_GT(frame.height(), 607);
  EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - available.center().y()), 1);
}

// ---- status line -----------------------------------------------------------

TEST(FittedStatusText, dropsFolderNamesFromThePathsMiddleAndKeepsTheOutcome) {
  testsupport::EnsureApplication();
  // Widths are measured with the form's own font, so the fitting matches what the status line
  // would draw.
  const QFontMetrics metrics(form_layout::FormFont());
  const int width = 453;  // the status line's room for text, in pixels
  const QString longPath =
      "/home/operator/ground-station/passes/2017/july/eleventh/evening/quorvex-pass-0711.csv";
  // The path must be long enough that it cannot fit in the 453 pixels, so the elided branch is
  // exercised.
  ASSERT_GE(longPath.size(), 70);
  struct Case {
    QString path;
    QString outcome;
    bool whole;  // fits without eliding
  };
  const Case cases[] = {
      {"/data/pass.csv", " has been written", true},
      {longPath, " has been written", false},
      {longPath, " could not be written: No such file or directory", false},
      {longPath, ": store full, 1000 frames not loaded", false},
      {"C:\\Users\\operator\\Documents\\ground station\\passes\\2017\\july\\eleventh\\pass.tlm",
       " could not be written: Permission denied", false},
      {QString(120, 'x') + ".csv", " has been written", false},  // no folders to drop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.path + c.outcome).toStdString());
    // The outcome is always kept whole at the end, and only the path gives way. When it does, an
    // ellipsis (U+2026) stands for what was dropped.
    const QString shown = FittedStatusText(c.path, c.outcome, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
    EXPECT_TRUE(shown.endsWith(c.outcome));
    // The text equals path plus outcome exactly when nothing was dropped, so `whole` is true only
    // for the short path.
    EXPECT_EQ(shown == c.path + c.outcome, c.whole);
    if (!c.whole) {
      EXPECT_TRUE(shown.contains(QChar(0x2026)));
    }
    // The file name stays readable wherever the path has folders.
    if (c.path.contains('/') || c.path.contains('\\')) {
      // The last section after the separator is the file name. Backslash paths are split on '\\'.
      // The run of x's has no separator and skips this check, even though its name has to be cut.
      const QString name = c.path.section(c.path.contains('/') ? '/' : '\\', -1);
      EXPECT_TRUE(shown.contains(name + c.outcome));
    }
  }
  // The path keeps its start, "/home/", so folder names are dropped from the middle and not from
  // the front.
  EXPECT_EQ(FittedStatusText(longPath, " has been written", metrics, width)
                .left(QString("/home/").size()),
            "/home/");
}

TEST(FittedStatusText, keepsTheWordsWholeWhenTheReasonIsLong) {
  testsupport::EnsureApplication();
  const QFontMetrics metrics(form_layout::FormFont());
  const int width = 453;  // the status line's room for text, in pixels
  const QString ellipsis(QChar(0x2026));
  const QString longPath =
      "/home/operator/ground-station/passes/2017/july/eleventh/evening/trelkam_pass.bmp";
  const QString longReason =
      "nconvert: the bitmap header names a palette of 65536 colours, more than a BMP may hold, "
      "and the conversion gave up before writing anything";
  struct Case {
    const char* what;
    QString lead;
    QString path;
    QString outcome;
    QString start;  // the shown text begins with it
    QString kept;   // stays whole somewhere in the shown text
    bool cutAtEnd;  // the reason's end gives way
  };
  const Case cases[] = {
      {"long reason after a long path", {}, longPath, " could not be converted: " + longReason,
       ellipsis, "/trelkam_pass.bmp could not be converted: nconvert", true},
      {"long reason without a path", {}, {},
       "Receiving from localhost:8001: 0 records; cannot connect, retrying in 5 s: " + longReason,
       "Receiving from localhost:8001: 0 records; cannot connect",
       "cannot connect, retrying in 5 s: nconvert", true},
      {"words before a long path",
       "Stopped receiving from localhost:8001: 12 records, recorded in ", longPath + longPath, {},
       "Stopped receiving from localhost:8001: 12 records, recorded in ", "trelkam_pass.bmp",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `lead` is text placed before the path. `start`, `kept` and `cutAtEnd` together fix which end
    // of the text gives way.
    const QString shown = FittedStatusText(c.path, c.outcome, metrics, width, c.lead);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(c.kept)) << shown.toStdString();
    // A long reason is cut at its end, marked by a trailing ellipsis. In the first case the path's
    // start also gives way, so the text begins with an ellipsis and still keeps the file name and
    // the reason's first word.
    EXPECT_EQ(shown.endsWith(ellipsis), c.cutAtEnd) << shown.toStdString();
    if (!c.cutAtEnd) {
      // When only the path is too long, the lead stays whole at the start and the file name ends
      // the text, so the cut falls inside the doubled path.
      EXPECT_TRUE(shown.endsWith(c.path.section('/', -1))) << shown.toStdString();
    }
  }
}

// A reception's texts as the status line shows them: what became of the
// connection and when it is tried again stay in view however long the
// reason and the address; the reason comes last and gives way, whole in the
// tooltip.
TEST_F(InteractionTest, aReceptionsStatusTellsTheOutcomeAndTheRetryBeforeTheReason) {
  const std::string longAddress = "tnc-ground-station-north.operations.example.org:8001";
  const struct {
    const char* what;
    std::string address;
    bool lost;  // the connection was lost, rather than never made
    std::string why;
    const char* outcome;
  } cases[] = {
      {"lost", "localhost:8001", true, "The remote host closed the connection",
       "connection lost, retrying in 3 s"},
      {"refused", "localhost:8001", false, "Connection refused", "cannot connect, retrying in 3 s"},
      {"lost far away", longAddress, true, "The remote host closed the connection",
       "connection lost, retrying in 3 s"},
      {"a long reason", longAddress, false,
       "Host unreachable: no route to the network of the ground station's TNC was found",
       "cannot connect, retrying in 3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSink sink(state.records);
    KissStreamDecoder decoder(sink);
    // The lost cases pass through connected() before ended(), and the others end while still
    // connecting. This is what picks "connection lost" over "cannot connect" in the expected
    // outcome.
    TncSession session(ParseTncAddress(c.address).value(), decoder);
    session.connecting();
    if (c.lost) session.connected();
    ASSERT_TRUE(session.ended(c.why));
    const StatusMessage status =
        ReceiveStatus(c.address, 4700, 0, {QString::fromStdString(session.statusDetail())});
    const QString whole = status.text();
    EXPECT_TRUE(whole.startsWith(
        QString::fromStdString("Receiving from " + c.address + ": 4700 records; ")))
        << whole.toStdString();
    EXPECT_TRUE(whole.endsWith(QString::fromStdString(c.why))) << whole.toStdString();
    form.showStatus(status);
    const QLineEdit* line = form.statusLine();
    // Even with the long address and the long reason, the fitted line keeps the outcome and its
    // retry delay, within the room the line has. The tooltip keeps the full text.
    EXPECT_TRUE(line->text().contains(c.outcome)) << line->text().toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), form.statusTextRoom());
    EXPECT_EQ(line->toolTip(), whole);
  }
}

TEST_F(InteractionTest, theStatusLineShowsTheEndAndHoldsTheWholeTextAsTooltip) {
  const QString path = "/home/operator/ground-station/passes/2017/july/eleventh/quorvex-0711.csv";
  // The path is too long for the line, so the shown text is elided in front of the file name.
  // statusText() still returns the whole text, the same as the tooltip.
  form.showStatus({path, " could not be written: No such file or directory", {}});
  QLineEdit* line = form.statusLine();
  EXPECT_TRUE(line->text().endsWith("quorvex-0711.csv could not be written: No such file or directory"));
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), form.statusTextRoom());
  EXPECT_EQ(line->toolTip(), path + " could not be written: No such file or directory");
  EXPECT_EQ(form.statusText(), line->toolTip());
  // The room is the line's own width less its margins.
  EXPECT_GT(form.statusTextRoom(), 440);
  // 457 is the status line's width in the layout, so the room for text must be strictly less.
  EXPECT_LT(form.statusTextRoom(), 457);
}

// ---- keyboard --------------------------------------------------------------

TEST(NavigatorKeyTarget, movesByOneTenOrToTheEnds) {
  struct Case {
    int key;
    int position;
    int target;
  };
  // Called with range 1 to 120: arrows step by 1 and page keys by 10, each clamped to the range (4
  // - 10 gives 1, 115 + 10 gives 120). Home and End jump to the ends, and keys without a move,
  // such as Up and A, return -1.
  const Case cases[] = {
      {Qt::Key_Right, 5, 6},      {Qt::Key_Left, 5, 4},      {Qt::Key_Left, 1, 1},
      {Qt::Key_Right, 120, 120},  {Qt::Key_PageDown, 5, 15}, {Qt::Key_PageUp, 15, 5},
      {Qt::Key_PageUp, 4, 1},     {Qt::Key_PageDown, 115, 120}, {Qt::Key_Home, 77, 1},
      {Qt::Key_End, 3, 120},      {Qt::Key_Up, 5, -1},       {Qt::Key_A, 5, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigatorKeyTarget(c.key, c.position, 1, 120), c.target) << c.key << " " << c.position;
}

class KeyboardTest : public testsupport::WindowTest {
 protected:
  KeyboardTest() {
    // 120 records in which parameter i of row r holds r * 100 + i, so parameter 0 shows the row
    // number times 100.
    appendRecords(
        120, [](int row, int i) { return row * 100 + i; }, [](int) { return std::string(); });
    form.UpdateAfterLog();
    form.show();
    // The window is shown and made active, and pending events are handled, so that setFocus and
    // key clicks reach their widgets.
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
  }
  QString valueOfParameterZero() const { return valueText(0); }
};

TEST_F(KeyboardTest, tabWalksThePanelThenTheCheckBoxThenTheNavigator) {
  form.panel()->optionButton(0)->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> reached;
  // The bound of 60 presses stops the loop if Tab never reaches the navigator. The ASSERT that
  // follows then fails.
  for (int n = 0; n < 60 && reached.size() < 60; ++n) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
    if (reached.back() == form.navigator()) break;
  }
  ASSERT_EQ(reached.back(), form.navigator());
  ASSERT_GE(reached.size(), 2u);
  EXPECT_EQ(reached[reached.size() - 2], form.chartFrame()->formCheck());
  // Before the check box only the panel's option buttons; no value box.
  for (std::size_t n = 0; n + 2 < reached.size(); ++n) {
    EXPECT_NE(qobject_cast<QRadioButton*>(reached[n]), nullptr) << reached[n]->objectName().toStdString();
  }
}

TEST_F(KeyboardTest, keysStepTheRecordsOnTheNavigatorAndOnTheChart) {
  struct Press {
    Qt::Key key;
    const char* position;
    const char* value0;
  };
  // Starting from record 1: Right to 2, PageDown to 12, Left to 11, PageUp back to 1, End to 120,
  // PageDown held at 120, and Home to 1. Parameter 0 follows as the row number times 100.
  const Press presses[] = {
      {Qt::Key_Right, "#2 / 120", "200"},     {Qt::Key_PageDown, "#12 / 120", "1200"},
      {Qt::Key_Left, "#11 / 120", "1100"},    {Qt::Key_PageUp, "#1 / 120", "100"},
      {Qt::Key_End, "#120 / 120", "12000"},   {Qt::Key_PageDown, "#120 / 120", "12000"},
      {Qt::Key_Home, "#1 / 120", "100"},
  };
  QWidget* targets[] = {form.navigator(), form.chartFrame()->chartView()};
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->objectName().toStdString());
    // The position is reset before each target, so the chart view's presses start from record 1 as
    // well.
    form.navigator()->setValue(1);
    target->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(target->hasFocus());
    for (const Press& press : presses) {
      QTest::keyClick(target, press.key);
      EXPECT_EQ(positionText(), press.position) << press.key;
      EXPECT_EQ(valueOfParameterZero(), press.value0) << press.key;
    }
  }
}

TEST_F(KeyboardTest, navigatorShowsWhenItHasTheKeyboardFocus) {
  QScrollBar* navigator = form.navigator();
  form.captureButton()->setFocus(Qt::TabFocusReason);
  ASSERT_FALSE(navigator->hasFocus());
  const QImage without = navigator->grab().toImage();
  navigator->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(navigator->hasFocus());
  const QImage with = navigator->grab().toImage();
  ASSERT_EQ(with.size(), without.size());
  // The outline runs along the bar's edge; the thumb and arrows stay.
  int changedOnEdge = 0;
  int changedInside = 0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      const bool edge = x == 0 || y == 0 || x == with.width() - 1 || y == with.height() - 1;
      ++(edge ? changedOnEdge : changedInside);
    }
  EXPECT_GT(changedOnEdge, with.width());
  EXPECT_EQ(changedInside, 0);
  form.captureButton()->setFocus(Qt::TabFocusReason);
  // Once focus leaves, the bar must look exactly as it did before, so the outline does not linger.
  EXPECT_EQ(navigator->grab().toImage(), without);
}

TEST_F(KeyboardTest, ctrlOOpensAndCtrlQExits) {
  QSignalSpy opened(form.openAction(), &QAction::triggered);
  QSignalSpy exited(form.exitAction(), &QAction::triggered);
  // The key clicks go to the form itself, so the actions are reached through their shortcuts and
  // not through any focused control.
  QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(opened.count(), 1);
  EXPECT_EQ(exited.count(), 1);
}

// ---- the chart and the mouse -----------------------------------------------

class ChartMouseTest : public KeyboardTest {
 protected:
  // Mouse events and help events are delivered to the chart view's viewport, not to the view
  // itself.
  QWidget* viewport() const { return form.chartFrame()->chartView()->viewport(); }
};

TEST_F(ChartMouseTest, aClickOnABarOrAPointShowsItsRecord) {
  struct Case {
    bool bars;
    int row;
  };
  const Case cases[] = {{true, 37}, {true, 1}, {true, 120}, {false, 64}, {false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + (c.bars ? " bars" : " line"));
    form.chartFrame()->formCheck()->setChecked(c.bars);
    form.SelectParameter(3);
    QCoreApplication::processEvents();
    // The check box chooses bars or a line. rowPosition and rowAt must round-trip before the
    // click, so a failure points to the mapping and not to the click handling.
    const QPoint place = form.chartFrame()->rowPosition(c.row);
    ASSERT_EQ(form.chartFrame()->rowAt(place), c.row);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, place);
    EXPECT_EQ(form.navigator()->value(), c.row);
    EXPECT_EQ(positionText(), QString("#%1 / 120").arg(c.row));
    EXPECT_EQ(valueText(0), QString::number(c.row * 100));
  }
  // A click beside the plot area changes nothing.
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(form.navigator()->value(), 2);
}

TEST_F(ChartMouseTest, hoveringARecordNamesItsNumberTimeAndValue) {
  // Record 7 gets a reception time and a fractional value.
  state.records.at(7).rxTime = testsupport::TimeOf("Tue 2017-07-11 12:34:56.789 UTC");
  // The record's value for parameter 6 is replaced, instead of the fixture's 7 * 100 + 6, so the
  // tooltip has to show decimals.
  state.records.at(7).values[6] = 7.25;
  form.SelectParameter(6);  // "Battery Volt", in V
  QCoreApplication::processEvents();
  const QPoint place = form.chartFrame()->rowPosition(7);
  EXPECT_EQ(form.chartFrame()->toolTipAt(place),
            "Record 7\nTue 2017-07-11 12:34:56.789 UTC\nBattery Volt: 7.25 V");
  // Over no record the chart keeps its own tooltip.
  EXPECT_EQ(form.chartFrame()->toolTipAt(QPoint(2, 2)), "graphical value");

  QHelpEvent help(QEvent::ToolTip, place, viewport()->mapToGlobal(place));
  // A real QHelpEvent checks that the viewport shows the same text that toolTipAt computes. The
  // tooltip is hidden afterwards so it does not carry over into later tests.
  QCoreApplication::sendEvent(viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "Record 7\nTue 2017-07-11 12:34:56.789 UTC\nBattery Volt: 7.25 V");
  QToolTip::hideText();
}

// ---- the value axis --------------------------------------------------------

class ValueAxisTest : public testsupport::WindowTest {
 protected:
  // Tests set the default locale globally, so it is put back to C for whatever runs next.
  ~ValueAxisTest() override { QLocale::setDefault(QLocale::c()); }
  QStringList labelsFor(const std::vector<double>& values) {
    state.records.ClearRecordStore();
    // One record per value, each setting only parameter 0, which is then drawn alone.
    for (double value : values) state.records.at(state.records.AppendRecord()).values[0] = value;
    form.show();
    form.DrawParameterChart(0);
    // The former drawing's axes go first, as the event loop does it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return form.chartFrame()->shownValueLabels();
  }
};

TEST_F(ValueAxisTest, labelsUseTheLocalesSeparatorAndNoDecimalsForWholeNumbers) {
  struct Case {
    QLocale locale;
    std::vector<double> values;
    QStringList labels;
  };
  const QLocale german(QLocale::German, QLocale::Germany);
  // Whole steps show no decimals, as with 0 and 1 for {0, 1} and 0 to 3 in steps of 1. A step of
  // 0.5 shows one decimal with the locale's separator. Values from -20 to 75 give labels from -20
  // to 80 in steps of 20.
  const Case cases[] = {
      {QLocale::c(), {0, 1, 0, 1}, {"0", "1"}},
      {QLocale::c(), {0, 3, 2}, {"0", "1", "2", "3"}},
      {german, {0, 3, 2}, {"0", "1", "2", "3"}},
      {german, {0.5, 1.5, 1.25}, {"0,0", "0,5", "1,0", "1,5"}},
      {QLocale::c(), {0.5, 1.5, 1.25}, {"0.0", "0.5", "1.0", "1.5"}},
      {german, {-20, 75, 3}, {"-20", "0", "20", "40", "60", "80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " " + c.labels.join(' ').toStdString());
    QLocale::setDefault(c.locale);
    EXPECT_EQ(labelsFor(c.values), c.labels);
  }
}

TEST(StepDecimals, givesTheDecimalsAStepNeeds) {
  // A step of 2.5 or 0.5 needs 1 decimal, 0.25 and 0.05 need 2, and whole steps need none.
  const std::pair<double, int> cases[] = {{1, 0}, {2, 0}, {50, 0}, {2.5, 1}, {0.5, 1},
                                          {0.25, 2}, {0.1, 1}, {0.05, 2}};
  for (const auto& [step, decimals] : cases) EXPECT_EQ(StepDecimals(step), decimals) << step;
}

}  // namespace
}  // namespace quorvex
