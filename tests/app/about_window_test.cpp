/*
 * Checks the About window built by AboutWindow: its label texts, fixed pixel layout, colours,
 * picture and closing on Escape. It then checks how Program opens the window from the main
 * window's Info action. Controls are looked up by object name, so renaming a widget breaks these
 * tests. The version line is compared with the project's build-time version and with the built
 * program's --version output. The ProgramInfoTest cases require one modeless, ownerless window
 * that is reused until closed, with the main window staying usable meanwhile.
 */
#include "app/about_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>

#include "app/artwork.h"
#include "app/program.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_application.h"
#include "window/form/parameter_panel.h"

namespace quorvex {
namespace {

class AboutWindowTest : public testing::Test, public testsupport::WithApplication {
 protected:
  // Records a non-fatal failure and returns null when no label has that name.
  QLabel* label(const char* name) const {
    auto* found = window.findChild<QLabel*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  AboutWindow window;
};

TEST_F(AboutWindowTest, showsTheTitleTheVersionLineAndTheAddresses) {
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"Label1", "Quorvex Telemetry Decoder"},
      {"Label2", QString("Version ") + QUORVEX_PROJECT_VERSION + "    (11 July 2017)"},
      {"Label6", "Homepage:"},
      {"Label4", "quorvex.example.org"},
      {"Label7", "e-mail:"},
      {"Label5", "ground@example.org"},
      {"Label11", AboutWindow::Disclaimer()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label(c.name)->text(), c.text) << c.name;
  }
  EXPECT_EQ(window.windowTitle(), "Info");
  for (const char* notice : {"Label3", "Label10", "Label8"}) {
    EXPECT_FALSE(label(notice)->text().isEmpty()) << notice;
  }
}

TEST_F(AboutWindowTest, versionLineHasFourBlanksBeforeTheBracket) {
  EXPECT_EQ(AboutWindow::VersionLine(),
            QString("Version ") + QUORVEX_PROJECT_VERSION + QString(4, ' ') + "(11 July 2017)");
  // It stands centred in the frame Frame1.
  EXPECT_EQ(label("Label2")->parentWidget()->objectName(), "Frame1");
  EXPECT_TRUE(label("Label2")->alignment() & Qt::AlignHCenter);
}

// The program tells the project's version, which its package carries, on
// the command line as in the About window.
TEST(ProgramVersion, isTheProjectsVersion) {
  // Runs the built decoder binary from the build's binary folder through the shell. Its output
  // must be exactly the program name, a blank, the version and one newline, with status 0.
  const testsupport::RunResult version =
      testsupport::RunShell(std::string(QUORVEX_BIN_DIR) + "/quorvex-decoder --version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string("quorvex-decoder ") + QUORVEX_PROJECT_VERSION + "\n");
  EXPECT_TRUE(
      AboutWindow::VersionLine().startsWith(QString("Version ") + QUORVEX_PROJECT_VERSION + " "));
}

TEST_F(AboutWindowTest, disclaimerIsOneParagraphOf485Capitals) {
  const QString disclaimer = AboutWindow::Disclaimer();
  // The exact length pins the text, so any change to the disclaimer's wording must update this
  // count.
  EXPECT_EQ(disclaimer.size(), 485);
  EXPECT_EQ(disclaimer, disclaimer.toUpper());
  EXPECT_FALSE(disclaimer.contains('\n'));
  EXPECT_TRUE(disclaimer.contains("WITHOUT WARRANTY"));
  EXPECT_TRUE(disclaimer.contains("LIABILITY"));
  EXPECT_TRUE(label("Label11")->wordWrap());
}

TEST_F(AboutWindowTest, textsAreNotCutOff) {
  for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7",
                           "Label8", "Label10", "Label11"}) {
    QLabel* text = label(name);
    // boundingRect, computed within the label's contents and wrapping where the label wraps, gives
    // the space the text needs. A width above the contents width means part of the text would not
    // show.
    const QRect needed = text->fontMetrics().boundingRect(
        text->contentsRect(), text->wordWrap() ? Qt::TextWordWrap : 0, text->text());
    EXPECT_LE(needed.width(), text->contentsRect().width()) << name;
  }
  // The disclaimer wraps; all its lines stand inside the label.
  QLabel* disclaimer = label("Label11");
  EXPECT_LE(disclaimer->fontMetrics()
                .boundingRect(disclaimer->contentsRect(), Qt::TextWordWrap, disclaimer->text())
                .height(),
            disclaimer->contentsRect().height());
}

TEST_F(AboutWindowTest, controlsStandAtTheirPlacesInPixels) {
  struct Case {
    const char* name;
    QRect place;  // twips / 15
  };
  const Case cases[] = {
      {"Label1", {8, 8, 265, 25}},    {"Label3", {8, 40, 217, 17}},
      {"Label10", {8, 56, 217, 17}},  {"Label8", {8, 72, 49, 17}},
      {"Frame1", {8, 96, 225, 41}},   {"Label2", {8, 16, 209, 17}},
      {"Label6", {8, 152, 57, 17}},   {"Label4", {72, 152, 121, 17}},
      {"Label7", {8, 168, 41, 17}},   {"Label5", {72, 168, 121, 17}},
      {"Label11", {8, 192, 569, 81}}, {"Image1", {280, 8, 300, 250}},
  };
  for (const Case& c : cases) {
    auto* control = window.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->geometry(), c.place) << c.name;
  }
  // Equal minimum and maximum sizes fix the window at 591 by 283 pixels, so it cannot be resized.
  EXPECT_EQ(window.minimumSize(), QSize(591, 283));
  EXPECT_EQ(window.maximumSize(), QSize(591, 283));
}

TEST_F(AboutWindowTest, isAWhiteWindowWithACloseButtonOnly) {
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // White background; the homepage label is blue, the e-mail address underlined, the disclaimer
  // grey and the third notice bold.
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(255, 255, 255));
  EXPECT_EQ(label("Label4")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_TRUE(label("Label5")->font().underline());
  EXPECT_EQ(label("Label11")->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  EXPECT_TRUE(label("Label8")->font().bold());
}

TEST_F(AboutWindowTest, escapeClosesTheWindowAndOtherKeysDoNot) {
  // Made on the heap, unlike the fixture's window, because closing is expected to delete it; the
  // QPointer turns null once that happens.
  auto* shown = new AboutWindow;
  const QPointer<AboutWindow> about(shown);
  shown->show();
  QKeyEvent other(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QCoreApplication::sendEvent(shown, &other);
  EXPECT_TRUE(shown->isVisible());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(shown, &escape);
  EXPECT_FALSE(shown->isVisible());
  // The window removes itself once closed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The deletion is posted as a deferred-delete event, so only after those events are flushed does
  // the guarded pointer read null.
  EXPECT_TRUE(about.isNull());
}

TEST_F(AboutWindowTest, pictureIsADrawingOf300By250Pixels) {
  const QImage picture = label("Image1")->pixmap().toImage();
  ASSERT_EQ(picture.size(), QSize(300, 250));
  QSet<QRgb> colours;
  // Sampling every fifth pixel in both directions reads 60 × 50 = 3000 points. More than 50
  // distinct colours among them rules out a flat fill.
  for (int y = 0; y < picture.height(); y += 5) {
    for (int x = 0; x < picture.width(); x += 5) colours.insert(picture.pixel(x, y));
  }
  // A drawing, not a plain area.
  EXPECT_GT(colours.size(), 50);
}

TEST_F(AboutWindowTest, noStripOfThePictureShowsBesideTheDisclaimer) {
  const QImage shown = window.grab().toImage();
  const QLabel* disclaimer = label("Label11");
  const QLabel* picture = label("Image1");
  // Right of the disclaimer and below its top, up to the picture's bottom.
  const QRect strip(disclaimer->geometry().right() + 1, disclaimer->geometry().top(),
                    picture->geometry().right() - disclaimer->geometry().right(),
                    picture->geometry().bottom() - disclaimer->geometry().top() + 1);
  // The disclaimer spans x 8 to 8 + 569 − 1 = 576, so the strip starts at 577. The picture's right
  // edge is 280 + 300 − 1 = 579, giving a width of 3. Rows run from 192 to the picture's bottom at
  // 8 + 250 − 1 = 257, a height of 66.
  ASSERT_EQ(strip, QRect(577, 192, 3, 66));
  for (int y = strip.top(); y <= strip.bottom(); ++y) {
    for (int x = strip.left(); x <= strip.right(); ++x)
      ASSERT_EQ(shown.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
  }
  // Above the disclaimer the picture stands whole.
  EXPECT_NE(shown.copy(QRect(picture->x(), picture->y(), 300, 150)),
            QImage(300, 150, shown.format()));
  // The picture's top 150 rows (y 8 to 157) lie above the disclaimer's top at 192. Both sides are
  // converted to RGB32 so that pixel values, not storage formats, are compared.
  EXPECT_EQ(shown.copy(QRect(picture->x(), picture->y(), 300, 150)).convertToFormat(QImage::Format_RGB32),
            picture->pixmap().toImage().copy(0, 0, 300, 150).convertToFormat(QImage::Format_RGB32));
}

TEST(ProgramIcon, hasTheUsualSizesDrawn) {
  // Pixmaps need an application object, which this plain TEST does not get from a fixture.
  testsupport::EnsureApplication();
  const QIcon icon = ProgramIcon();
  for (const int size : {16, 32, 48}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    const QImage image = icon.pixmap(size).toImage();
    // A centre pixel that differs from the corner shows that each size holds a drawn figure, not a
    // uniform square.
    EXPECT_NE(image.pixel(size / 2, size / 2), image.pixel(0, 0)) << size;
  }
}

class ProgramInfoTest : public testing::Test, public testsupport::WithApplication {
 protected:
  // Every ProgramInfoTest case starts with the main window shown and its parameter captions set,
  // before the Info action is triggered.
  ProgramInfoTest() {
    program.window().SetParameterCaptions();
    program.window().show();
  }
  static int openAboutWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // qobject_cast yields null for top-level widgets of other types, so only visible About
      // windows are counted.
      if (qobject_cast<AboutWindow*>(widget) != nullptr && widget->isVisible()) ++count;
    }
    return count;
  }

  Program program;
};

TEST_F(ProgramInfoTest, infoTwiceLeavesOneModelessWindowWithoutOwner) {
  program.window().infoAction()->trigger();
  AboutWindow* first = program.infoWindow();
  ASSERT_NE(first, nullptr);
  program.window().infoAction()->trigger();
  EXPECT_EQ(program.infoWindow(), first);
  EXPECT_EQ(openAboutWindows(), 1);
  // With no parent widget and no modality, the window stands beside the main window, is not owned
  // by it and blocks no input to it.
  EXPECT_EQ(first->parentWidget(), nullptr);
  EXPECT_EQ(first->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(first->windowIcon().isNull());
  EXPECT_FALSE(program.window().windowIcon().isNull());
}

TEST_F(ProgramInfoTest, closedWindowIsLoadedAfreshByTheNextInfo) {
  program.window().infoAction()->trigger();
  ASSERT_NE(program.infoWindow(), nullptr);
  program.infoWindow()->close();
  // Closing queues the window's deletion. After the deferred-delete events run, the program's
  // handle reports null, and the next trigger builds a new window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(program.infoWindow(), nullptr);
  EXPECT_EQ(openAboutWindows(), 0);

  program.window().infoAction()->trigger();
  ASSERT_NE(program.infoWindow(), nullptr);
  EXPECT_EQ(openAboutWindows(), 1);
  EXPECT_EQ(program.infoWindow()->findChild<QLabel*>("Label2")->text(), AboutWindow::VersionLine());
}

TEST_F(ProgramInfoTest, mainWindowWorksWhileTheAboutWindowIsOpen) {
  program.window().infoAction()->trigger();
  ASSERT_EQ(openAboutWindows(), 1);
  // Selecting a parameter in the main window works as without it.
  program.window().panel()->optionButton(7)->click();
  EXPECT_EQ(program.state().selectedParameter, 7);
  EXPECT_EQ(program.window().panel()->valueBox(7)->palette().color(QPalette::Base),
            QColor(255, 255, 192));
  program.window().setStatusText("still here");
  EXPECT_EQ(program.window().statusText(), "still here");
  EXPECT_TRUE(program.window().isEnabled());
}

}  // namespace
}  // namespace quorvex
