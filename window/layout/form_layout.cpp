/*
 * Places the main window's controls and sets its look. EntryPlace finds a parameter's cell in
 * kPanelGrid and turns the cell's row and column into twip rectangles through RowTop and
 * kColumnLeft. CoveredValueBoxPixels compares two such rectangles after both are converted to
 * pixels. The remaining functions build the palette and fonts that keep the fixed layout readable,
 * and CentreOnScreen uses CentredPlace to put a top-level window in the middle of its screen.
 */
#include "window/layout/form_layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace quorvex::form_layout {

// Rows up to the break are a plain multiple of 240 twips, so row 0 is at 0. With the break after
// row b, row b+1 is at b*240+360, and each later row adds another 240.
int RowTop(int row) {
  constexpr int kStep = 240;       // twips
  constexpr int kGroupStep = 360;  // twips, between the panel's two blocks
  if (row <= kPanelBreakAfterRow) return kStep * row;
  return kPanelBreakAfterRow * kStep + kGroupStep + (row - kPanelBreakAfterRow - 1) * kStep;
}

PanelEntryPlace EntryPlace(int parameterIndex) {
  for (int row = 0; row < kPanelRows; ++row) {
    for (int column = 0; column < kPanelColumns; ++column) {
      if (kPanelGrid[row][column] != parameterIndex) continue;
      // RowTop counts rows from 1, so grid row 0 is passed as 1.
      const int top = RowTop(row + 1);
      const int left = kColumnLeft[column];
      return {{left + kOptionOffset, top, kOptionWidth, kEntryHeight},
              {left + kValueBoxOffset, top, kValueBoxWidth, kValueBoxHeight},
              {left + kUnitOffset, top, kUnitWidth, kEntryHeight}};
    }
  }
  // An index missing from the grid gets three all-zero rectangles.
  return {};
}

int CoveredValueBoxPixels(int parameterIndex) {
  // The last row is left out of the search because nothing lies below it, so a parameter in that
  // row gives 0.
  for (int row = 0; row + 1 < kPanelRows; ++row) {
    for (int column = 0; column < kPanelColumns; ++column) {
      if (kPanelGrid[row][column] != parameterIndex) continue;
      const int below = kPanelGrid[row + 1][column];
      // A negative cell in the grid means no entry stands below.
      if (below < 0) return 0;
      const QRect box = EntryPlace(parameterIndex).valueBox.toPixels();
      const QRect next = EntryPlace(below).valueBox.toPixels();
      // toPixels truncates. For a box at 240 twips, top is 16 px, height is 19 px and bottom is
      // 34. The next row's box starts at 480/15 = 32, so 34+1-32 = 3 pixels are covered. Across
      // the 360-twip break the overlap is negative, and the result is clamped to 0.
      return std::max(box.bottom() + 1 - next.top(), 0);
    }
  }
  return 0;
}

QPalette LightPalette(const QPalette& desktop, const QColor& background) {
  const QColor text = Qt::black;
  const QColor greyText(120, 120, 120);
  QPalette look(text, background, Qt::white, background.darker(160), background.darker(120), text,
                Qt::white);
  look.setColor(QPalette::Window, background);
  look.setColor(QPalette::ButtonText, text);
  look.setColor(QPalette::Midlight, background.lighter(105));
  look.setColor(QPalette::Shadow, QColor(105, 105, 105));
  look.setColor(QPalette::AlternateBase, background);
  look.setColor(QPalette::PlaceholderText, greyText);
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    look.setColor(QPalette::Disabled, role, greyText);
  // Only the Active and Inactive highlight colours come from the desktop; the Disabled group keeps
  // what the constructor derived.
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    look.setColor(QPalette::Active, role, desktop.color(QPalette::Active, role));
    look.setColor(QPalette::Inactive, role, desktop.color(QPalette::Inactive, role));
  }
  return look;
}

QFont FormFont() {
  QFont font;
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                    "Nimbus Sans", "Helvetica", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QFont FormBoldFont() {
  QFont font = FormFont();
  font.setWeight(QFont::Bold);
  return font;
}

QFont ChartFrameCaptionFont() {
  QFont font = FormBoldFont();
  font.setPointSizeF(9.75);
  return font;
}

QPoint CentredPlace(const QSize& frame, const QRect& available) {
  const auto start = [](int areaStart, int areaLength, int length) {
    // For example, a 700-pixel frame on an area at x 0 that is 1920 wide starts at 610. A
    // 2000-pixel frame starts at 0.
    if (length >= areaLength) return areaStart;
    return areaStart + (areaLength - length) / 2;
  };
  return {start(available.x(), available.width(), frame.width()),
          start(available.y(), available.height(), frame.height())};
}

void CentreOnScreen(QWidget& window) {
  // A window not yet on a screen falls back to the primary screen. With no screen at all, the
  // window stays where it is.
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The size is that of the laid-out window, not of the one not yet shown.
  window.adjustSize();
  window.move(CentredPlace(window.frameGeometry().size(), screen->availableGeometry()));
}

}  // namespace quorvex::form_layout
