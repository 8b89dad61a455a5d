// Whether the windows' texts and boxes stand out from what they are drawn
// on, by the guidelines' contrast ratio, under a light desktop palette and a
// dark one; and whether a long text is read whole where it is cut.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <memory>
#include <string>

#include "base/colour_contrast.h"
#include "tests/support/qt_application.h"
#include "window/commands/program_state.h"
#include "window/form/form1.h"
#include "window/form/parameter_panel.h"
#include "window/plot/plot_window.h"

namespace quorvex {
namespace {

Rgb RgbOf(const QColor& colour) {
  return {static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
          static_cast<std::uint8_t>(colour.blue())};
}

double Contrast(const QColor& a, const QColor& b) {
  return ContrastRatio(RgbOf(a), RgbOf(b));
}

// A dark desktop as operators set one: light texts on dark grey.
QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(42, 42, 42));
  dark.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::BrightText, Qt::red);
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::black);
  dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
  return dark;
}

// The desktop's palette for the windows made while it lives.
class DesktopPalette {
 public:
  explicit DesktopPalette(const QPalette& palette) : before_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~DesktopPalette() { QApplication::setPalette(before_); }

 private:
  QPalette before_;
};

struct Desktop {
  const char* name;
  QPalette palette;
};

std::vector<Desktop> Desktops() {
  testsupport::EnsureApplication();
  return {{"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
}

// Every text of `window` (labels, fields, buttons) whose colour gives less
// than 4.5:1 on its background, named with the ratio.
std::vector<std::string> FaintTexts(const QWidget& window) {
  std::vector<std::string> faint;
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
        !qobject_cast<QAbstractButton*>(widget))
      continue;
    const QPalette& palette = widget->palette();
    const double ratio = Contrast(palette.color(QPalette::Active, widget->foregroundRole()),
                                  palette.color(QPalette::Active, widget->backgroundRole()));
    if (ratio < 4.5) {
      const QString name = widget->objectName().isEmpty()
                               ? QString(widget->metaObject()->className())
                               : widget->objectName();
      faint.push_back(name.toStdString() + " " + std::to_string(ratio));
    }
  }
  return faint;
}

TEST(Readability, everyTextOfTheWindowsStandsOutUnderLightAndDarkDesktops) {
  for (const Desktop& desktop : Desktops()) {
    SCOPED_TRACE(desktop.name);
    const DesktopPalette palette(desktop.palette);
    DecoderState state;
    Form1 form(state);
    form.SetParameterCaptions();
    // The value boxes in each of their looks: selected, out of limits.
    form.panel()->highlight(5);
    form.panel()->setLimitState(5, LimitState::Red);
    form.panel()->setLimitState(6, LimitState::Yellow);
    form.panel()->setLimitState(7, LimitState::Red);
    form.showStatus({"/data/pass.kss", " has been written"});
    form.showLoadProgress(40);
    EXPECT_EQ(FaintTexts(form), std::vector<std::string>{});

    PlotWindow plot;
    EXPECT_EQ(FaintTexts(plot), std::vector<std::string>{});
  }
}

// The status line's grey on the window's background, where the guidelines
// ask 4.5:1 of small text.
TEST(Readability, theStatusLineIsGreyYetReadable) {
  testsupport::EnsureApplication();
  DecoderState state;
  Form1 form(state);
  const QPalette& palette = form.statusLine()->palette();
  const QColor text = palette.color(QPalette::Text);
  const QColor background = palette.color(QPalette::Base);
  EXPECT_GE(Contrast(text, background), 4.5);
  EXPECT_NE(text, QColor(Qt::black)) << "it stays apart from the values";
}

// The strongest contrast to `background` among the pixels of `image` within
// `area`.
double StrongestContrast(const QImage& image, const QRect& area, const QColor& background) {
  double strongest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, Contrast(image.pixelColor(x, y), background));
  return strongest;
}

// An unchecked parameter's box is drawn with an edge of at least 3:1 to the
// list's base, as the guidelines ask of a control's edge, light or dark.
TEST(Readability, theParametersUncheckedBoxesShowUnderLightAndDarkDesktops) {
  for (const Desktop& desktop : Desktops()) {
    SCOPED_TRACE(desktop.name);
    const DesktopPalette palette(desktop.palette);
    PlotWindow plot;
    plot.setChosenParameters({});
    plot.resize(900, 600);
    plot.show();
    QListWidget* list = plot.parameterList();
    QListWidgetItem* item = list->item(0);
    ASSERT_EQ(item->checkState(), Qt::Unchecked);

    // Where the style puts the item's box.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = Qt::Unchecked;
    option.text = item->text();
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    const QRect box =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    ASSERT_FALSE(box.isEmpty());
    const QImage image = list->viewport()->grab().toImage();
    const double scale = image.devicePixelRatio();
    const QRect pixels(
        QPoint(static_cast<int>(box.left() * scale), static_cast<int>(box.top() * scale)),
        QPoint(static_cast<int>((box.right() + 1) * scale) - 1,
               static_cast<int>((box.bottom() + 1) * scale) - 1));
    const QColor base = list->palette().color(QPalette::Base);
    EXPECT_GE(StrongestContrast(image, pixels, base), 3.0);
  }
}

// The plot's status line wraps a long text onto lines of its own, every one
// in view, and holds it whole in its tooltip.
TEST(Readability, thePlotsLongStatusIsWholeOnItsLinesAndInItsTooltip) {
  testsupport::EnsureApplication();
  PlotWindow plot;
  plot.resize(1008, 700);
  plot.show();
  const QString path =
      "/home/operator/Ground Station/Passes of July 2017/the eleventh, evening/"
      "after the second contact/battery and temperatures.txt";
  ASSERT_FALSE(plot.saveImage(path, QSize(1200, 800)));
  auto* status = plot.findChild<QLabel*>("status");
  ASSERT_NE(status, nullptr);
  const QString text = plot.statusText();
  EXPECT_TRUE(text.startsWith(path)) << text.toStdString();
  EXPECT_EQ(status->toolTip(), text);
  QCoreApplication::processEvents();
  const int lines = status->heightForWidth(status->width());
  EXPECT_GT(lines, status->fontMetrics().height()) << "the text needs more than one line";
  EXPECT_GE(status->height(), lines);
}

}  // namespace
}  // namespace quorvex
