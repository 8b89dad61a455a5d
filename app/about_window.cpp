#include "app/about_window.h"

#include <QRegion>

#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "app/artwork.h"
#include "window/layout/form_layout.h"

namespace quorvex {
namespace {

// Places and sizes in twips, from the client area's corner (Label2 from its
// frame's corner).
// clang-format off
constexpr TwipsRect kClient  {    0,    0, 8865, 4245};
constexpr TwipsRect kLabel1  {  120,  120, 3975,  375};  // title
constexpr TwipsRect kLabel3  {  120,  600, 3255,  255};  // notice line
constexpr TwipsRect kLabel10 {  120,  840, 3255,  255};  // second notice line
constexpr TwipsRect kLabel8  {  120, 1080,  735,  255};  // short name
constexpr TwipsRect kFrame1  {  120, 1440, 3375,  615};  // holds the version line
constexpr TwipsRect kLabel2  {  120,  240, 3135,  255};  // version line, inside Frame1
constexpr TwipsRect kLabel6  {  120, 2280,  855,  255};  // "Homepage:"
constexpr TwipsRect kLabel4  { 1080, 2280, 1815,  255};  // homepage address
constexpr TwipsRect kLabel7  {  120, 2520,  615,  255};  // "e-mail:"
constexpr TwipsRect kLabel5  { 1080, 2520, 1815,  255};  // e-mail address
constexpr TwipsRect kLabel11 {  120, 2880, 8535, 1215};  // disclaimer
constexpr TwipsRect kImage1  { 4200,  120, 4500, 3750};  // picture, 300 x 250 pixels
// clang-format on

const QColor kWhite{255, 255, 255};
const QColor kLinkBlue{0, 0, 255};
const QColor kDisclaimerGrey{128, 128, 128};

constexpr char kTitle[] = "Quorvex Telemetry Decoder";
constexpr char kNotice[] = "Housekeeping telemetry of ZZ9ZZ";
constexpr char kSecondNotice[] = "Free software for radio amateurs";
constexpr char kShortName[] = "QTD";
constexpr char kHomepage[] = "quorvex.example.org";
constexpr char kEmail[] = "ground@example.org";

// 485 characters, all letters capitals.
constexpr char kDisclaimer[] =
    "THIS PROGRAM IS OFFERED FREE OF CHARGE AND COMES WITHOUT WARRANTY OF ANY KIND, WHETHER "
    "STATED OR IMPLIED: NOTHING IS PROMISED ABOUT ITS FITNESS FOR ANY TASK, ABOUT THE "
    "CORRECTNESS OF THE VALUES IT DECODES OR ABOUT THE FILES IT WRITES. ITS MAKER ACCEPTS NO "
    "LIABILITY WHATSOEVER FOR ANY DAMAGE, DIRECT OR INDIRECT, FOR LOST DATA, LOST TIME OR "
    "OTHER LOSS ARISING OUT OF THE USE OF THIS PROGRAM OR FROM BEING UNABLE TO USE IT. BY "
    "USING IT YOU ACCEPT THAT ALL RISK OF ITS USE LIES WITH YOU.";

QFont ArialFont() {
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "Nimbus Sans", "Helvetica", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  return font;
}

// `font`, made smaller in steps of a quarter point where `text`, wrapped at
// word boundaries, would not fit into `box`: a screen with more dots per
// inch or a wider substitute face must not cut off the disclaimer's end.
QFont FittingFont(QFont font, const QString& text, const QSize& box) {
  constexpr double kSmallestPointSize = 6.0;
  const QRect area(QPoint(0, 0), box);
  while (font.pointSizeF() > kSmallestPointSize &&
         QFontMetrics(font).boundingRect(area, Qt::TextWordWrap, text).height() > box.height()) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
  }
  return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette look = widget->palette();
  look.setColor(QPalette::WindowText, colour);
  widget->setPalette(look);
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent) {
  setWindowLook();
  createPicture();
  createTexts();
  createVersionFrame();
  createLinks();
  createDisclaimer();
}

QString AboutWindow::VersionLine() {
  return QString("Version ") + QUORVEX_VERSION + "    (" + "11 July 2017" + ")";
}

QString AboutWindow::Disclaimer() {
  return kDisclaimer;
}

void AboutWindow::setWindowLook() {
  setObjectName("Info");
  setWindowTitle("Info");
  // A window of its own, never owned by the main window; only a close button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kClient.toPixels().size());
  setFont(form_layout::FormFont());
  // White with dark texts under any desktop palette.
  setPalette(form_layout::LightPalette(palette(), kWhite));
  setAutoFillBackground(true);
}

QLabel* AboutWindow::createLabel(const char* name, const QRect& place, const QString& text,
                                 QWidget* parent) {
  auto* label = new QLabel(text, parent ? parent : this);
  label->setObjectName(name);
  label->setGeometry(place);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void AboutWindow::createTexts() {
  QLabel* title = createLabel("Label1", kLabel1.toPixels(), kTitle);
  QFont titleFont = form_layout::FormFont();
  titleFont.setPointSizeF(13.5);
  title->setFont(titleFont);
  createLabel("Label3", kLabel3.toPixels(), kNotice);
  createLabel("Label10", kLabel10.toPixels(), kSecondNotice);
  createLabel("Label8", kLabel8.toPixels(), kShortName)->setFont(form_layout::FormBoldFont());
}

void AboutWindow::createVersionFrame() {
  auto* frame = new QGroupBox(this);
  frame->setObjectName("Frame1");
  frame->setGeometry(kFrame1.toPixels());
  QLabel* version = createLabel("Label2", kLabel2.toPixels(), VersionLine(), frame);
  version->setAlignment(Qt::AlignCenter);
}

void AboutWindow::createLinks() {
  createLabel("Label6", kLabel6.toPixels(), "Homepage:");
  createLabel("Label7", kLabel7.toPixels(), "e-mail:");
  QFont linkFont = form_layout::FormFont();
  linkFont.setUnderline(true);
  // They look like links but do nothing when clicked.
  for (QLabel* link : {createLabel("Label4", kLabel4.toPixels(), kHomepage),
                       createLabel("Label5", kLabel5.toPixels(), kEmail)}) {
    link->setFont(linkFont);
    SetTextColour(link, kLinkBlue);
  }
}

void AboutWindow::createDisclaimer() {
  // Created after the picture, so it stands over the picture's lower part
  // where the two overlap; its white background keeps the text readable.
  QLabel* disclaimer = createLabel("Label11", kLabel11.toPixels(), Disclaimer());
  disclaimer->setFont(FittingFont(ArialFont(), disclaimer->text(), disclaimer->size()));
  disclaimer->setWordWrap(true);
  disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  disclaimer->setAutoFillBackground(true);
  SetTextColour(disclaimer, kDisclaimerGrey);
}

void AboutWindow::createPicture() {
  QLabel* picture = createLabel("Image1", kImage1.toPixels(), QString());
  picture->setPixmap(SatellitePicture());
  // The disclaimer covers the picture's lower part but ends 3 pixels short
  // of its right edge; the picture stops at the disclaimer's top, so no
  // strip of it shows beside the text.
  const int shownHeight = kLabel11.toPixels().top() - kImage1.toPixels().top();
  picture->setMask(QRegion(0, 0, picture->width(), shownHeight));
}

// Escape closes the window, as it closes a dialog.
void AboutWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AboutWindow::centreOnScreen() {
  form_layout::CentreOnScreen(*this);
}

}  // namespace quorvex
