#include "tests/support/reception_times.h"
#include "window/commands/capture_command.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <filesystem>
#include <vector>

#include "tests/support/qt_application.h"
#include "tests/support/qt_temp_folder.h"
#include "window/chart/chart_frame.h"
#include "window/commands/window_capture.h"
#include "window/form/form1.h"

namespace quorvex {
namespace {

struct ShownMessage {
  QString title;
  QString text;
  MessageIcon icon;
};

class FakeMessageBox : public MessageBox {
 public:
  void show(QWidget*, const QString& title, const QString& text, MessageIcon icon) override {
    shown.push_back({title, text, icon});
  }
  std::vector<ShownMessage> shown;
};

// Records each start together with what the window showed at that moment;
// the test ends the "converter" when it chooses.
class RecordingStarter : public ProcessStarter {
 public:
  explicit RecordingStarter(Form1& window) : window_(window) {}
  bool start(const QString& program, const QStringList& arguments, Finished finished) override {
    starts.push_back({program, arguments, window_.statusText(),
                      !window_.captureButton()->isHidden(),
                      !window_.chartFrame()->formCheck()->isHidden(), std::move(finished)});
    return startable;
  }
  struct Start {
    QString program;
    QStringList arguments;
    QString statusText;
    bool buttonShown;
    bool checkShown;
    Finished finished;
  };
  std::vector<Start> starts;
  bool startable = true;

 private:
  Form1& window_;
};

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

class CaptureCommandTest : public testing::Test, public testsupport::WithApplication {
 protected:
  CaptureCommandTest() {
    form.SetParameterCaptions();
    form.show();
    QCoreApplication::processEvents();
    QDir::setCurrent(dir_.path());
  }
  ~CaptureCommandTest() override {
    qputenv("PATH", savedPath_);
    QDir::setCurrent(savedWorkingFolder_);
  }

  QString path(const QString& name) const { return dir_.filePath(name); }

  // Puts first on PATH a converter "nconvert" that writes its arguments,
  // one per line, into the file arguments.txt.
  void installFakeConverter() {
    QDir(dir_.path()).mkdir("bin");
    QFile script(path("bin/nconvert"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    const QString out = path("arguments.txt");
    // Like the real one it writes the PNG beside the bitmap.
    script.write(QString("#!/bin/sh\nfor last; do :; done\n"
                         "cp \"$last\" \"${last%%.bmp}.png\"\n"
                         "printf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                     .arg(out)
                     .toLocal8Bit());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(path("bin")) + ":" + savedPath_);
  }

  // A PATH of one empty folder, where no converter can be found.
  void removeConverterFromPath() {
    QDir(dir_.path()).mkdir("empty");
    qputenv("PATH", QFile::encodeName(path("empty")));
  }

  // The fake converter's arguments once it has run; it runs on its own, so
  // this waits for its file, for ten seconds at most.
  QStringList converterArguments() const {
    QFile file(path("arguments.txt"));
    QElapsedTimer waited;
    waited.start();
    while (!file.exists() && waited.elapsed() < 10000) QThread::msleep(10);
    if (!file.open(QIODevice::ReadOnly)) return {"(the converter did not run)"};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    file.remove();
    return lines;
  }

  static QStringList ExpectedArguments(const QString& bitmap) {
    return {"-out",    "png", "-transpcolor", "240", "240", "240",
            "-colors", "256", "-quiet",       "-D",  bitmap};
  }

  bool controlsShown() const {
    return !form.captureButton()->isHidden() && !form.chartFrame()->formCheck()->isHidden();
  }

  testsupport::QtTempFolder dir_;
  QByteArray savedPath_ = qgetenv("PATH");
  QString savedWorkingFolder_ = QDir::currentPath();
  // Handles events until the status line no longer reports the saved
  // bitmap, for ten seconds at most: the converter runs beside the window.
  QString statusAfterConversion() const {
    QElapsedTimer waited;
    waited.start();
    while (form.statusText().endsWith(".bmp saved") && waited.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    return form.statusText();
  }

  FakeMessageBox messages;
  DecoderState state;
  std::vector<std::string> logSet;  // the set of the last Open
  Form1 form{state};
  QtProcessStarter toolkitStarter;
};

TEST_F(CaptureCommandTest, savesTheBitmapAndStartsTheConverterWithOneArgumentPerWord) {
  struct Case {
    const char* folder;  // under the test folder, made before the capture
    const char* log;
    const char* bitmapName;
    const char* pngName;
  };
  const Case cases[] = {
      {"pics", "/data/sat/pass.kss", "trelkam_pass.bmp", "trelkam_pass.png"},
      // Blanks and shell characters are part of the path and run nothing.
      {"my pics; touch injected; x", "/data/a b;c.kss", "trelkam_a b;c.bmp", "trelkam_a b;c.png"},
      {"$(touch injected)", "/data/`touch injected`.kss", "trelkam_`touch injected`.bmp",
       "trelkam_`touch injected`.png"},
      // Before any log the file has no name of its own.
      {"pics", "", "trelkam_.bmp", "trelkam_.png"},
  };
  installFakeConverter();
  CaptureCommand command(state, logSet, form, messages, toolkitStarter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + std::string(" ") + c.log);
    ASSERT_TRUE(QDir(dir_.path()).mkpath(c.folder));
    state.imagePath = Local(path(c.folder)) + "/";
    state.currentLogPath = c.log;
    const QString bitmap = path(c.folder) + "/" + c.bitmapName;

    command.run();

    EXPECT_EQ(statusAfterConversion(),
              path(c.folder) + "/" + c.pngName + " converted and saved");
    EXPECT_EQ(converterArguments(), ExpectedArguments(bitmap));
    EXPECT_EQ(QImage(bitmap, "BMP").size(), QSize(687, 607));
    EXPECT_TRUE(controlsShown());
    EXPECT_TRUE(messages.shown.empty());
  }
  EXPECT_FALSE(QFile::exists(path("injected")));
}

TEST_F(CaptureCommandTest, reportsTheSavedBitmapAndShowsTheControlsBeforeTheConverterStarts) {
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.converter = "nconvert";  // as conf.ini names it
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";

  command.run();

  ASSERT_EQ(starter.starts.size(), 1u);
  EXPECT_EQ(starter.starts[0].program, "nconvert");
  EXPECT_EQ(starter.starts[0].arguments, ExpectedArguments(path("trelkam_pass.bmp")));
  EXPECT_EQ(starter.starts[0].statusText, path("trelkam_pass.bmp") + " saved");
  EXPECT_TRUE(starter.starts[0].buttonShown);
  EXPECT_TRUE(starter.starts[0].checkShown);
}

TEST_F(CaptureCommandTest, aCaptureNeverWritesOverTheLog) {
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.imagePath = Local(dir_.path()) + "/";
  // A link named as the capture leads to the log: symbolic, then hard.
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    QDir(dir_.path()).mkpath("logs");
    QFile::remove(path("trelkam_pass.bmp"));
    QFile log(path("logs/pass.kss"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("\xC0log\xC0");
    log.close();
    if (hard)
      std::filesystem::create_hard_link(Local(path("logs/pass.kss")),
                                        Local(path("trelkam_pass.bmp")));
    else
      ASSERT_TRUE(QFile::link(path("logs/pass.kss"), path("trelkam_pass.bmp")));
    state.currentLogPath = Local(path("logs/pass.kss"));

    command.run();

    EXPECT_EQ(form.statusText(),
              path("trelkam_pass.bmp") + " is one of the logs; it was not overwritten");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("\xC0log\xC0"));
    log.close();
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_TRUE(controlsShown());
  }
}

// Which converter a capture starts: the one conf.ini names, found or not;
// else nconvert where it is on PATH; else none, and the command writes the
// PNG itself. The bitmap is saved in every case, and only a converter named
// but missing brings up the box.
TEST_F(CaptureCommandTest, theConverterNamedElseNconvertOnPathElseThePngOfTheProgram) {
  enum class Outcome { Converted, ConvertedByTheProgram, Missing };
  struct Case {
    const char* converter;  // as conf.ini names it; "" for none
    bool nconvertOnPath;
    const char* started;  // the converter that ran; "" for none
    Outcome outcome;
  };
  const Case cases[] = {
      {"", true, "nconvert", Outcome::Converted},
      {"", false, "", Outcome::ConvertedByTheProgram},
      {"MyConvert", true, "MyConvert", Outcome::Converted},
      {"MyConvert", false, "MyConvert", Outcome::Converted},
      {"Missing", true, "", Outcome::Missing},
      {"Missing", false, "", Outcome::Missing},
  };
  // Converters that note their name and arguments and write the PNG beside
  // the bitmap; PATH holds only the test's folders, so that the converters
  // find their own tools.
  for (const QString program : {"nconvert", "MyConvert"}) {
    const QString folder = program == "nconvert" ? "withN" : "other";
    ASSERT_TRUE(QDir(dir_.path()).mkpath(folder));
    QFile script(path(folder + "/" + program));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\nPATH=/usr/bin:/bin\nfor last; do :; done\n"
                         "cp \"$last\" \"${last%%.bmp}.png\"\n"
                         "printf '%s\\n' %1 \"$@\" > '%2.part' && mv '%2.part' '%2'\n")
                     .arg(program, path("arguments.txt"))
                     .toLocal8Bit());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  CaptureCommand command(state, logSet, form, messages, toolkitStarter);
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";
  const QString bitmap = path("trelkam_pass.bmp");
  const QString png = path("trelkam_pass.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.converter) + (c.nconvertOnPath ? " with" : " without") +
                 " nconvert on PATH");
    QFile::remove(bitmap);
    QFile::remove(png);
    messages.shown.clear();
    qputenv("PATH", QFile::encodeName(path("other")) +
                        (c.nconvertOnPath ? ":" + QFile::encodeName(path("withN")) : ""));
    state.converter = c.converter;

    command.run();

    EXPECT_EQ(QImage(bitmap, "BMP").size(), QSize(687, 607));
    switch (c.outcome) {
      case Outcome::Converted:
        EXPECT_EQ(statusAfterConversion(), png + " converted and saved");
        EXPECT_EQ(converterArguments(), QStringList{c.started} + ExpectedArguments(bitmap));
        EXPECT_TRUE(messages.shown.empty());
        break;
      case Outcome::ConvertedByTheProgram: {
        EXPECT_EQ(form.statusText(),
                  png + " converted and saved by the program (nconvert not installed)");
        EXPECT_TRUE(messages.shown.empty());
        // The bitmap's picture, its grey 240,240,240 made transparent.
        const QImage picture = QImage(bitmap, "BMP").convertToFormat(QImage::Format_ARGB32);
        const QImage written = QImage(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(written.size(), picture.size());
        int grey = 0, other = 0;
        for (int y = 0; y < picture.height(); ++y) {
          for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (pixel == qRgb(240, 240, 240)) {
              ++grey;
              EXPECT_EQ(qAlpha(written.pixel(x, y)), 0) << x << "," << y;
            } else {
              ++other;
              EXPECT_EQ(written.pixel(x, y), pixel) << x << "," << y;
            }
            if (HasFailure()) return;
          }
        }
        EXPECT_GT(grey, 0);
        EXPECT_GT(other, 0);
        break;
      }
      case Outcome::Missing:
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].title, "Error");
        EXPECT_EQ(messages.shown[0].text, "nconvert.exe not found");
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::Information);
        EXPECT_EQ(form.statusText(), bitmap + " saved");
        EXPECT_FALSE(QFile::exists(png));
        break;
    }
    if (c.outcome != Outcome::Converted) {
      EXPECT_FALSE(QFile::exists(path("arguments.txt")));
    }
    EXPECT_TRUE(controlsShown());
  }
}

// The PNG the program writes itself keeps the bitmap's rules: never over one
// of the logs, through the same safe writing, which leaves nothing behind.
TEST_F(CaptureCommandTest, theProgramsPngNeverWritesOverTheLogNorDropsAnEarlierOne) {
  removeConverterFromPath();
  CaptureCommand command(state, logSet, form, messages, toolkitStarter);
  state.imagePath = Local(dir_.path()) + "/";
  QFile log(path("pass.kss"));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("\xC0log\xC0");
  log.close();
  ASSERT_TRUE(QFile::link(path("pass.kss"), path("trelkam_pass.png")));
  state.currentLogPath = Local(path("pass.kss"));

  command.run();

  EXPECT_EQ(form.statusText(),
            path("trelkam_pass.png") + " is one of the logs; it was not overwritten");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll(), QByteArray("\xC0log\xC0"));
  log.close();

  // A folder where the PNG would go: it is said, and the bitmap stays.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("taken/trelkam_pass.png"));
  state.imagePath = Local(path("taken")) + "/";
  state.currentLogPath = "/data/pass.kss";
  command.run();
  EXPECT_EQ(form.statusText(),
            path("taken/trelkam_pass.png") + " could not be written: Is a directory");
  EXPECT_TRUE(QFile::exists(path("taken/trelkam_pass.bmp")));
  EXPECT_EQ(QDir(path("taken")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            (QStringList{"trelkam_pass.bmp", "trelkam_pass.png"}));
}

TEST_F(CaptureCommandTest, unwritableBitmapIsReportedAndNothingIsConverted) {
  struct Case {
    const char* imagePath;  // under the test folder
    const char* reason;
  };
  const Case cases[] = {
      {"missing/", "No such file or directory"},
      // A folder of the bitmap's name stands where the file would go.
      {"taken/", "Is a directory"},
  };
  ASSERT_TRUE(QDir(dir_.path()).mkpath("taken/trelkam_pass.bmp"));
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.currentLogPath = "/data/pass.kss";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imagePath);
    state.imagePath = Local(path(c.imagePath));
    command.run();
    EXPECT_EQ(form.statusText(),
              path(c.imagePath) + "trelkam_pass.bmp could not be written: " + c.reason);
    EXPECT_TRUE(controlsShown());
  }
  EXPECT_TRUE(starter.starts.empty());
  EXPECT_TRUE(messages.shown.empty());
  // Nothing is left behind beside the names that could not be written.
  EXPECT_EQ(QDir(path("taken")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"trelkam_pass.bmp"});
}

TEST_F(CaptureCommandTest, savedPictureLacksTheCheckBoxAndTheCaptureButton) {
  // Some records, so that the chart under the check box has bars in it.
  for (int n = 0; n < 12; ++n) {
    TelemetryRecord& record = state.records.at(state.records.AppendRecord());
    for (int i = 0; i < kParameterCount; ++i) record.values[i] = (n * 7 + i) % 10;
    record.rxTime = testsupport::TimeOf("Tue 2017-07-11 10:" + std::to_string(10 + n) + ":00 UTC");
  }
  form.UpdateAfterLog();
  QCoreApplication::processEvents();

  QWidget* client = form.clientArea();
  QCheckBox* check = form.chartFrame()->formCheck();
  QPushButton* button = form.captureButton();
  const QRect places[] = {button->geometry(),
                          QRect(check->mapTo(client, QPoint(0, 0)), check->size())};
  const QImage withControls = CopyWidgetPixels(client);
  check->hide();
  button->hide();
  const QImage withoutControls = CopyWidgetPixels(client);
  check->show();
  button->show();

  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.imagePath = Local(dir_.path()) + "/";
  command.run();

  const QImage saved = QImage(path("trelkam_.bmp"), "BMP").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(saved.size(), QSize(687, 607));
  for (const QRect& place : places) {
    SCOPED_TRACE(place.x());
    // The controls draw something at their places, so their absence shows.
    ASSERT_NE(withControls.copy(place), withoutControls.copy(place));
    EXPECT_EQ(saved.copy(place), withoutControls.copy(place));
  }
  EXPECT_TRUE(check->isVisible());
  EXPECT_TRUE(button->isVisible());
}

// On a screen smaller than the window, the window is scrolled; the picture
// is still the whole client area as designed, wherever the view stands.
TEST_F(CaptureCommandTest, aScrolledWindowIsSavedWhole) {
  form.show();
  QCoreApplication::processEvents();
  form.chartFrame()->formCheck()->hide();
  form.captureButton()->hide();
  const QImage designed = CopyWidgetPixels(form.clientArea());
  form.chartFrame()->formCheck()->show();
  form.captureButton()->show();
  form.fitToArea({0, 0, 683, 512});  // 1024 x 768 at 150 %
  form.clientView()->ensureWidgetVisible(form.navigator());
  QCoreApplication::processEvents();
  ASSERT_LT(form.clientView()->width(), 687);
  ASSERT_NE(form.clientArea()->pos(), QPoint(0, 0));

  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.imagePath = Local(dir_.path()) + "/";
  command.run();

  const QImage saved = QImage(path("trelkam_.bmp"), "BMP").convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(saved.size(), QSize(687, 607));
  EXPECT_EQ(saved, designed);
}

TEST_F(CaptureCommandTest, focusedButtonKeepsItsFocusAndTheStatusLineStaysUnselected) {
  QApplication::setActiveWindow(&form);
  form.captureButton()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(form.captureButton()->hasFocus());
  auto* statusLine = form.findChild<QLineEdit*>("Text4");
  form.setStatusText("/data/pass.kss");
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.imagePath = Local(dir_.path()) + "/";

  command.run();

  EXPECT_FALSE(statusLine->hasSelectedText());
  EXPECT_TRUE(form.captureButton()->hasFocus());
  // The picture shows the status line as it stood, without a selection.
  const QRect place = statusLine->geometry();
  const QImage saved = QImage(path("trelkam_.bmp"), "BMP").convertToFormat(QImage::Format_RGB32);
  form.chartFrame()->formCheck()->hide();
  form.captureButton()->hide();
  form.setStatusText("/data/pass.kss");
  statusLine->deselect();
  EXPECT_EQ(saved.copy(place), CopyWidgetPixels(form.clientArea()).copy(place));
}

TEST_F(CaptureCommandTest, hiddenCaptureButtonStaysHidden) {
  form.setCaptureButtonShown(false);
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.imagePath = Local(dir_.path()) + "/";
  command.run();
  EXPECT_TRUE(form.captureButton()->isHidden());
  EXPECT_FALSE(form.chartFrame()->formCheck()->isHidden());
}

TEST(ConversionOutcome, reportsSuccessOnlyForStatusZeroAndAWrittenPicture) {
  struct Case {
    ProcessEnd end;
    bool pngWritten;
    const char* outcome;
  };
  const Case cases[] = {
      {{false, 0, ""}, true, " converted and saved"},
      {{false, 0, "warning: odd colours"}, true, " converted and saved"},
      {{false, 0, ""}, false, " could not be converted: the converter wrote no file"},
      {{false, 1, ""}, true, " could not be converted: exit status 1"},
      {{false, 2, "Error: cannot read bitmap"}, false,
       " could not be converted: Error: cannot read bitmap"},
      {{true, 0, ""}, false, " could not be converted: the converter crashed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    EXPECT_EQ(ConversionOutcome(c.end, c.pngWritten), c.outcome);
  }
}

TEST(LastNonEmptyLine, takesTheLastLineThatSaysSomething) {
  EXPECT_EQ(LastNonEmptyLine("first\nsecond error\n\n  \n"), "second error");
  EXPECT_EQ(LastNonEmptyLine("only\r\n"), "only");
  EXPECT_EQ(LastNonEmptyLine(""), "");
}

TEST_F(CaptureCommandTest, theConversionIsReportedWhenTheConverterHasEnded) {
  // What the "converter" does to the PNG's name before it ends.
  enum class Png { Untouched, WrittenNew, WrittenInPlace };
  struct Case {
    bool oldPng;  // a PNG of an earlier capture is there before the start
    int exitStatus;
    Png png;
    const char* statusAfter;  // after the PNG path
  };
  const Case cases[] = {
      {false, 0, Png::WrittenNew, " converted and saved"},
      {false, 0, Png::Untouched, " could not be converted: the converter wrote no file"},
      {false, 1, Png::WrittenNew, " could not be converted: exit status 1"},
      // The earlier PNG is no proof of this conversion, and it stays.
      {true, 0, Png::Untouched, " could not be converted: the converter wrote no file"},
      {true, 0, Png::WrittenNew, " converted and saved"},
      {true, 0, Png::WrittenInPlace, " converted and saved"},
  };
  RecordingStarter starter(form);
  CaptureCommand command(state, logSet, form, messages, starter);
  state.converter = "nconvert";  // as conf.ini names it
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";
  const QString png = path("trelkam_pass.png");
  const QByteArray oldBytes("an earlier capture");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oldPng) + " " + std::to_string(static_cast<int>(c.png)) +
                 c.statusAfter);
    QFile::remove(png);
    if (c.oldPng) {
      QFile old(png);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(oldBytes);
    }
    command.run();
    ASSERT_FALSE(starter.starts.empty());
    // Started, not yet ended: only the bitmap is reported.
    EXPECT_EQ(form.statusText(), path("trelkam_pass.bmp") + " saved");
    if (c.png == Png::WrittenNew) {
      QFile::remove(png);
      ASSERT_TRUE(QFile::copy(path("trelkam_pass.bmp"), png));
    } else if (c.png == Png::WrittenInPlace) {
      QFile same(png);
      ASSERT_TRUE(same.open(QIODevice::ReadWrite | QIODevice::Truncate));
      same.write(QByteArray(100, 'p'));
    }
    starter.starts.back().finished({false, c.exitStatus, {}});
    EXPECT_EQ(form.statusText(), png + c.statusAfter);
    if (c.oldPng && c.png == Png::Untouched) {
      QFile left(png);
      ASSERT_TRUE(left.open(QIODevice::ReadOnly));
      EXPECT_EQ(left.readAll(), oldBytes);
    }
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureCommandTest, aConverterThatCannotStartShowsTheMessageOnly) {
  RecordingStarter starter(form);
  starter.startable = false;
  CaptureCommand command(state, logSet, form, messages, starter);
  state.converter = "nconvert";  // as conf.ini names it
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";
  command.run();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "nconvert.exe not found");
  EXPECT_EQ(form.statusText(), path("trelkam_pass.bmp") + " saved");
}

TEST_F(CaptureCommandTest, aFailingConverterIsReportedWithItsLastErrorLine) {
  QDir(dir_.path()).mkdir("bin");
  QFile script(path("bin/nconvert"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho 'reading bitmap' >&2\necho 'Error: unknown format' >&2\nexit 1\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("PATH", QFile::encodeName(path("bin")) + ":" + savedPath_);
  CaptureCommand command(state, logSet, form, messages, toolkitStarter);
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";

  command.run();

  EXPECT_EQ(statusAfterConversion(),
            path("trelkam_pass.png") + " could not be converted: Error: unknown format");
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_TRUE(QFile::exists(path("trelkam_pass.bmp")));
}

TEST_F(CaptureCommandTest, theWindowStaysUsableWhileTheConverterRuns) {
  // A converter that takes its time and ends well once the test lets it.
  QDir(dir_.path()).mkdir("bin");
  QFile script(path("bin/nconvert"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QString("#!/bin/sh\nfor last; do :; done\n"
                       "while [ ! -e '%1' ]; do sleep 0.02; done\n"
                       "cp \"$last\" \"${last%.bmp}.png\"\n")
                   .arg(path("go"))
                   .toLocal8Bit());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("PATH", QFile::encodeName(path("bin")) + ":" + savedPath_);
  for (int n = 0; n < 3; ++n) state.records.AppendRecord();
  form.UpdateAfterLog();
  CaptureCommand command(state, logSet, form, messages, toolkitStarter);
  state.imagePath = Local(dir_.path()) + "/";
  state.currentLogPath = "/data/pass.kss";

  command.run();

  // The command has returned while the converter waits; the window answers.
  EXPECT_EQ(form.statusText(), path("trelkam_pass.bmp") + " saved");
  form.navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(form.findChild<QLineEdit*>("Text2")->text(), "#2 / 3");
  QFile go(path("go"));
  ASSERT_TRUE(go.open(QIODevice::WriteOnly));
  go.close();
  EXPECT_EQ(statusAfterConversion(), path("trelkam_pass.png") + " converted and saved");
}

}  // namespace
}  // namespace quorvex
