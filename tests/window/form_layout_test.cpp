/*
 * Checks the main window as built against fixed expectations: its title and fixed client size,
 * each control's parent and pixel geometry, the grid of option button, value box and unit label
 * for each parameter, the menu bar's menus, items, shortcuts and fonts, the colours and fonts of
 * single controls, the starting state, and how texts read under a dark application palette. Most
 * tests use the WindowTest fixture's `form` and look controls up by object name through
 * `control<T>()`. The palette test builds its own Form1 over a fresh DecoderState after swapping
 * the application palette, and puts the desktop palette back at its end.
 */
#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <set>
#include <vector>

#include "tests/window/window_fixture.h"
#include "window/layout/form_layout.h"

namespace quorvex {
namespace {

using FormLayoutTest = testsupport::WindowTest;

TEST_F(FormLayoutTest, windowHasItsTitleAndAFixedClientAreaOf687By607Pixels) {
  EXPECT_EQ(form.windowTitle(), "Quorvex Telemetry Decoder (ZZ9ZZ)");
  EXPECT_EQ(form.centralWidget()->size(), QSize(687, 607));
  // Minimum and maximum size are compared only after adjustSize, so they are those of the laid-out
  // window; equal values mean it cannot be resized, which fits the missing maximize hint.
  form.adjustSize();
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
}

// Places in pixels, from the twips of the window's drawing at 15 per pixel;
// controls in a frame are placed from the frame's corner.
TEST_F(FormLayoutTest, controlsStandAtTheirPlacesInPixels) {
  // `parent` is the object name of the expected parent widget, "client" being the central widget,
  // and `place` is relative to that parent. MSChart1 at (8, 16) inside Frame1 at (8, 280) thus
  // sits at (16, 296) in the client area.
  struct Case {
    const char* name;
    const char* parent;
    QRect place;
  };
  const Case cases[] = {
      {"Frame2", "client", {8, 0, 673, 257}},    {"Label1", "client", {224, 264, 73, 17}},
      {"Label7", "client", {304, 264, 161, 17}}, {"Label5", "client", {488, 264, 49, 17}},
      {"Label3", "client", {536, 264, 145, 17}}, {"Frame1", "client", {8, 280, 673, 289}},
      {"MSChart1", "Frame1", {8, 16, 657, 265}}, {"Check1", "Frame1", {640, 264, 25, 17}},
      {"Command1", "client", {8, 576, 33, 21}},  {"Text4", "client", {48, 576, 457, 19}},
      {"Text2", "client", {520, 576, 65, 19}},   {"HScroll1", "client", {592, 576, 89, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ASSERT ends the whole test on a missing control, because the next lines dereference it.
    const QWidget* widget = control<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    // Checking the parent first makes the geometry check meaningful, since geometry() is relative
    // to the parent.
    EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
    EXPECT_EQ(widget->geometry(), c.place);
  }
}

TEST_F(FormLayoutTest, panelEntriesStandInTheirGridCells) {
  // Option button, value box and unit label of one entry share the top of
  // their row; the value box is 2 pixels taller.
  struct Case {
    // `index` is the parameter's number, not its cell: index 15 comes before 14 in row 5. Columns
    // start 224 pixels apart (8, 232, 456). Rows are 16 pixels apart except for the 24-pixel step
    // from row 4 (64) to row 5 (88).
    int index;
    int columnLeft;  // pixels inside Frame2
    int top;
  };
  const Case cases[] = {
      {0, 8, 16},      // row 1, column 1
      {5, 456, 32},    // row 2, column 3
      {11, 456, 64},   // row 4, column 3
      {15, 8, 88},     // row 5 after the wider step
      {14, 456, 88},   // closes row 5
      {21, 232, 120},  // row 7, column 2
      {32, 456, 184},  // closes row 11
      {38, 456, 216},  // closes row 13
      {12, 232, 232},  // row 14, column 2; column 1 stays empty
      {13, 456, 232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const ParameterPanel* panel = form.panel();
    // The value box starts 128 pixels into the cell, 7 past the 121-wide option button, and the
    // unit label starts at 184 = 128 + 49 + 7. For index 5 this gives (456, 32), (584, 32) and
    // (640, 32), and the label ends at 665, inside Frame2's width of 673.
    EXPECT_EQ(panel->optionButton(c.index)->geometry(), QRect(c.columnLeft, c.top, 121, 17));
    EXPECT_EQ(panel->valueBox(c.index)->geometry(), QRect(c.columnLeft + 128, c.top, 49, 19));
    EXPECT_EQ(panel->unitLabel(c.index)->geometry(), QRect(c.columnLeft + 184, c.top, 25, 17));
  }
}

TEST_F(FormLayoutTest, everyParameterHasOneNamedEntryInsideFrame2) {
  std::set<int> seen;
  // Negative grid entries are empty cells. A duplicate makes insert() return false. Distinct
  // values with count kParameterCount, smallest 0 and largest kParameterCount - 1 can only be
  // exactly 0 through kParameterCount - 1.
  for (const auto& row : form_layout::kPanelGrid) {
    for (int index : row) {
      if (index < 0) continue;
      EXPECT_TRUE(seen.insert(index).second) << index;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kParameterCount));
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), kParameterCount - 1);

  for (int i = 0; i < kParameterCount; ++i) {
    const QString number = QString::number(i);
    // The numbered object names must lead to the very widgets the panel hands out, so a lookup by
    // name and a lookup by index cannot drift apart.
    EXPECT_EQ(control<QRadioButton>("Option1_" + number), form.panel()->optionButton(i));
    EXPECT_EQ(control<QLineEdit>("Text1_" + number), form.panel()->valueBox(i));
    EXPECT_EQ(control<QLabel>("Label2_" + number), form.panel()->unitLabel(i));
    EXPECT_EQ(form.panel()->optionButton(i)->parentWidget(), form.panel());
  }
}

TEST_F(FormLayoutTest, unitLabelStandsRightOfItsOwnValueBox) {
  const ParameterPanel* panel = form.panel();
  for (int i = 0; i < kParameterCount; ++i) {
    const QRect box = panel->valueBox(i)->geometry();
    const QRect unit = panel->unitLabel(i)->geometry();
    EXPECT_EQ(unit.top(), box.top()) << i;
    // QRect::right() is left + width - 1, so right() + 1 is the first column past the box. For a
    // box at 584 that is 49 wide: 632 + 1 = 633, and a label at 640 leaves the gap of 7.
    EXPECT_EQ(unit.left() - (box.right() + 1), 7) << i;
  }
  EXPECT_EQ(panel->unitLabel(21)->text(), "C");
  EXPECT_EQ(panel->unitLabel(3)->text(), "V");
}

// The bar holds three actions: two carry drop-down menus checked against `cases`, and the third,
// Info, is a plain command with no menu. That is why the loop stops at 2.
TEST_F(FormLayoutTest, menuBarCarriesFileTlmFileAndTheInfoCommand) {
  const QList<QAction*> bar = form.menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  struct Item {
    const char* text;  // "&" marks the access key
    const char* shortcut;
  };
  struct Case {
    const char* caption;
    const char* name;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"&File", "MnuFile", {{"&Open", "Ctrl+O"}, {"Open &Archive…", ""}, {"&Plot…", ""},
                {"&Receive from TNC…", ""}, {"&Stop receiving", ""}, {"E&xit", "Ctrl+Q"}}},
      {"&TLM File", "MnuSettings", {{"Write &CSV File", ""}, {"Write T&LM File", ""}}}};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(cases[m].caption);
    EXPECT_EQ(bar[m]->text(), cases[m].caption);
    ASSERT_NE(bar[m]->menu(), nullptr);
    EXPECT_EQ(bar[m]->menu()->objectName(), cases[m].name);
    // The drop-down's items are written in the bar's font.
    EXPECT_EQ(bar[m]->menu()->font().pointSizeF(), 8.25);
    EXPECT_EQ(bar[m]->menu()->font().family(), form.menuBar()->font().family());
    const QList<QAction*> items = bar[m]->menu()->actions();
    ASSERT_EQ(items.size(), static_cast<int>(cases[m].items.size()));
    for (int i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i]->text(), cases[m].items[i].text);
      // An empty shortcut string gives an empty QKeySequence, so items without a shortcut must
      // have none.
      EXPECT_EQ(items[i]->shortcut(), QKeySequence(cases[m].items[i].shortcut));
      // "Stop receiving" is offered only while receiving.
      EXPECT_EQ(items[i]->isEnabled(), items[i]->text() != "&Stop receiving");
    }
  }
  EXPECT_EQ(form.menuBar()->font().pointSizeF(), 8.25);
  EXPECT_EQ(bar[2]->text(), "&Info");
  EXPECT_EQ(bar[2]->objectName(), "MnuInfo");
  EXPECT_EQ(bar[2]->menu(), nullptr);
  // findChild searches every descendant of the form, so these actions are found by object name
  // wherever they are parented.
  for (const char* name : {"MenuFileOpen", "MenuFileExit", "WriteCSVFile", "WriteTLMFile"})
    EXPECT_NE(form.findChild<QAction*>(name), nullptr) << name;
}

TEST_F(FormLayoutTest, controlsHaveTheirLook) {
  EXPECT_DOUBLE_EQ(form.font().pointSizeF(), 8.25);
  // This grey is also the value boxes' starting background checked below.
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(240, 240, 240));
  EXPECT_EQ(control<QLabel>("Label7")->palette().color(QPalette::WindowText), QColor(0, 0, 192));
  EXPECT_EQ(control<QLabel>("Label5")->text(), "RX Time:");
  const QLabel* rxTime = control<QLabel>("Label3");
  EXPECT_TRUE(rxTime->font().bold());
  EXPECT_TRUE(rxTime->alignment() & Qt::AlignRight);

  const auto* frame1 = control<QGroupBox>("Frame1");
  EXPECT_TRUE(frame1->font().bold());
  EXPECT_DOUBLE_EQ(frame1->font().pointSizeF(), 9.75);
  EXPECT_FALSE(control<QCheckBox>("Check1")->font().bold());
  EXPECT_EQ(control<QChartView>("MSChart1")->toolTip(), "graphical value");

  const auto* status = control<QLineEdit>("Text4");
  EXPECT_TRUE(status->isReadOnly());
  EXPECT_FALSE(status->hasFrame());
  EXPECT_EQ(status->palette().color(QPalette::Text), QColor(100, 100, 100));
  const auto* position = control<QLineEdit>("Text2");
  EXPECT_TRUE(position->isReadOnly());
  EXPECT_TRUE(position->alignment() & Qt::AlignRight);
  EXPECT_EQ(control<QPushButton>("Command1")->text(), "S");
}

TEST_F(FormLayoutTest, startStateIsEmptyWithNothingSelected) {
  for (int i = 0; i < kParameterCount; ++i) {
    // Every parameter starts with no option set, an empty read-only value box and a background
    // that matches the window.
    EXPECT_FALSE(form.panel()->isOptionSet(i)) << i;
    EXPECT_EQ(valueText(i), "") << i;
    EXPECT_EQ(valueBoxColour(i), QColor(240, 240, 240)) << i;
    EXPECT_TRUE(form.panel()->valueBox(i)->isReadOnly()) << i;
  }
  EXPECT_EQ(control<QGroupBox>("Frame1")->title(), "");
  for (const char* label : {"Label1", "Label7", "Label3"})
    EXPECT_EQ(control<QLabel>(label)->text(), "") << label;
  EXPECT_EQ(positionText(), "");
  EXPECT_EQ(form.statusText(), "");
  EXPECT_TRUE(control<QCheckBox>("Check1")->isChecked());
  EXPECT_FALSE(control<QPushButton>("Command1")->isHidden());
}

TEST_F(FormLayoutTest, captureButtonFollowsItsSetting) {
  // isHidden() reports the button's own hidden flag, which works here although the form has not
  // been shown, where isVisible() would be false either way.
  form.setCaptureButtonShown(false);
  EXPECT_TRUE(control<QPushButton>("Command1")->isHidden());
  form.setCaptureButtonShown(true);
  EXPECT_FALSE(control<QPushButton>("Command1")->isHidden());
}

// Under a dark desktop palette every text of the window stays dark on its
// light controls: each role a control paints its text with is set together
// with the background it is painted on.
TEST(FormPalette, textsStayReadableUnderADarkDesktopPalette) {
  testsupport::EnsureApplication();
  const QPalette desktop = QApplication::palette();
  // Background roles are dark and text roles light, the reverse of the form's own light controls.
  // Every surface below is then judged under it.
  QPalette dark;
  for (const QPalette::ColorRole role :
       {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::AlternateBase})
    dark.setColor(role, QColor(45, 45, 45));
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText})
    dark.setColor(role, QColor(235, 235, 235));
  // The palette is set before the form is constructed so that the form is built under it.
  QApplication::setPalette(dark);
  {
    DecoderState state;
    Form1 form(state);
    form.SetParameterCaptions();
    struct Surface {
      const char* name;
      QWidget* widget;
      QPalette::ColorRole text;
      QPalette::ColorRole background;
    };
    const std::vector<Surface> surfaces = {
        {"menu bar", form.menuBar(), QPalette::ButtonText, QPalette::Button},
        {"menu bar items", form.menuBar(), QPalette::WindowText, QPalette::Window},
        {"File menu", form.fileMenu(), QPalette::Text, QPalette::Window},
        {"File menu items", form.fileMenu(), QPalette::WindowText, QPalette::Window},
        {"capture button", form.captureButton(), QPalette::ButtonText, QPalette::Button},
        {"check box B", form.chartFrame()->formCheck(), QPalette::WindowText, QPalette::Window},
        {"check box B's box", form.chartFrame()->formCheck(), QPalette::Text, QPalette::Base},
        {"option button", form.panel()->optionButton(0), QPalette::WindowText, QPalette::Window},
        {"option button's disc", form.panel()->optionButton(0), QPalette::Text, QPalette::Base},
        {"navigator", form.navigator(), QPalette::ButtonText, QPalette::Button},
    };
    for (const Surface& s : surfaces) {
      SCOPED_TRACE(s.name);
      const QPalette look = s.widget->palette();
      // QColor lightness runs from 0 to 255. Text below 80 on a background above 200 in the Active
      // group means dark on light whatever the dark palette set.
      EXPECT_LT(look.color(QPalette::Active, s.text).lightness(), 80);
      EXPECT_GT(look.color(QPalette::Active, s.background).lightness(), 200);
    }
  }
  QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace quorvex
