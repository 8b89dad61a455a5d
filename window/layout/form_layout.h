#pragma once

#include <QColor>
#include <QPalette>
#include <QFont>
#include <QRect>
#include <array>

#include "decoder/parameter_catalogue.h"
#include "decoder/record_display.h"

class QWidget;

namespace quorvex {

// Places and sizes of the main window are kept in twips (1440 to the inch),
// as the window was drawn; the screen gets them at 15 twips per pixel.
inline constexpr int kTwipsPerPixel = 15;

struct TwipsRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  QRect toPixels() const {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
  }
};

namespace form_layout {

inline constexpr char kTitle[] = "Quorvex Telemetry Decoder (ZZ9ZZ)";
inline constexpr int kClientWidth = 10305;  // twips, 687 pixels
inline constexpr int kClientHeight = 9105;  // twips, 607 pixels

// Controls outside the parameter panel; Frame2 is the panel itself.
// clang-format off
inline constexpr TwipsRect kFrame2   {  120,    0, 10095, 3855};
inline constexpr TwipsRect kLabel1   { 3360, 3960,  1095,  255};  // tag text
inline constexpr TwipsRect kLabel7   { 4560, 3960,  2415,  255};  // address text
inline constexpr TwipsRect kLabel5   { 7320, 3960,   735,  255};  // "RX Time:"
inline constexpr TwipsRect kLabel3   { 8040, 3960,  2175,  255};  // reception time
inline constexpr TwipsRect kFrame1   {  120, 4200, 10095, 4335};  // chart frame
inline constexpr TwipsRect kMSChart1 {  120,  240,  9855, 3975};  // inside Frame1
inline constexpr TwipsRect kCheck1   { 9600, 3960,   375,  255};  // inside Frame1
inline constexpr TwipsRect kCommand1 {  120, 8640,   495,  315};  // capture button
inline constexpr TwipsRect kText4    {  720, 8640,  6855,  285};  // status line
inline constexpr TwipsRect kText2    { 7800, 8640,   975,  285};  // navigator position
inline constexpr TwipsRect kHScroll1 { 8880, 8640,  1335,  375};  // navigator
// clang-format on

// The panel: 14 rows of 3 entries inside Frame2. An entry is an option
// button, a value box 30 twips taller than the rest, and a unit label.
// Its rows, columns and cells are the decoder's kPanelGrid.
using quorvex::kPanelColumns;
using quorvex::kPanelRows;
inline constexpr std::array<int, kPanelColumns> kColumnLeft{120, 3480, 6840};  // twips
inline constexpr int kOptionOffset = 0;  // twips from the column start
inline constexpr int kValueBoxOffset = 1920;
inline constexpr int kUnitOffset = 2760;
inline constexpr int kOptionWidth = 1815;
inline constexpr int kValueBoxWidth = 735;
inline constexpr int kUnitWidth = 375;
inline constexpr int kEntryHeight = 255;
inline constexpr int kValueBoxHeight = 285;

using quorvex::kPanelGrid;

// Top of a panel row (1 to 14) in twips: rows 240 apart, with a wider step
// of 360 between rows kPanelBreakAfterRow and the next.
int RowTop(int row);

struct PanelEntryPlace {
  TwipsRect option;
  TwipsRect valueBox;
  TwipsRect unit;
};

// Where the entry of a parameter (0 to 40) stands inside Frame2.
PanelEntryPlace EntryPlace(int parameterIndex);

// The pixels at the bottom of a parameter's value box that the value box of
// the row below covers, as the boxes are taller than the rows' step; 0 where
// no box stands below it that close.
int CoveredValueBoxPixels(int parameterIndex);

// Colours of the window; all others are the toolkit's own.
inline const QColor kBackground{240, 240, 240};
inline const QColor kValueBoxPlain{255, 255, 255};
inline const QColor kValueBoxSelected{255, 255, 192};  // light yellow
// Value boxes of values out of the operator's limits; both stand apart from
// the light yellow of the selection.
inline const QColor kValueBoxYellow{255, 204, 0};
inline const QColor kValueBoxRed{255, 96, 96};
inline const QColor kAddressText{0, 0, 192};
// Grey, yet readable: a contrast of 5.2:1 on the background, above the
// 4.5:1 that small text wants.
inline const QColor kStatusText{100, 100, 100};

// The palette of a window drawn on `background`: dark texts on light
// controls, whatever the desktop's palette, which keeps only its highlight.
// Every window that sets a background of its own sets its texts with it.
QPalette LightPalette(const QPalette& desktop, const QColor& background);

// The plain sans-serif face of the window at 8.25 pt, set explicitly so that
// a larger desktop font cannot break the fixed layout.
QFont FormFont();
QFont FormBoldFont();
QFont ChartFrameCaptionFont();  // 9.75 pt bold

// The top-left corner of a window whose frame measures `frame` placed in the
// middle of `available`, a screen's area without task bars, in the same
// device-independent pixels. A window larger than the area keeps its
// top-left corner on the area, so its title bar and menus stay reachable.
QPoint CentredPlace(const QSize& frame, const QRect& available);

// Places a top-level window in the middle of its screen's available area.
void CentreOnScreen(QWidget& window);

}  // namespace form_layout
}  // namespace quorvex
