#include <QFontMetrics>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QMimeData>
#include <QChartView>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>
#include <QApplication>
#include <algorithm>

#include "tests/support/reception_times.h"
#include "tests/support/qt_application.h"
#include "decoder/log_reader.h"
#include "decoder/record_store.h"
#include "tests/window/chart_scene.h"
#include "tests/window/open_fixture.h"
#include "window/chart/chart_frame.h"
#include "window/chart/chart_plan.h"
#include "window/commands/open_command.h"

namespace quorvex {
namespace {

using testsupport::OpenTest;

const QColor kLightYellow(255, 255, 192);

TEST(DialogSelectionText, givesOnePathAsItIsAndSeveralAsFolderAndNames) {
  EXPECT_EQ(DialogSelectionText({"/logs/b.kss"}), "/logs/b.kss");
  EXPECT_EQ(DialogSelectionText({"/logs/b.kss", "/logs/A.kss"}),
            QString("/logs") + QChar(u'\0') + "b.kss" + QChar(u'\0') + "A.kss");
  // The root folder keeps its separator.
  EXPECT_EQ(DialogSelectionText({"/a.kss", "/b.kss"}),
            QString("/") + QChar(u'\0') + "a.kss" + QChar(u'\0') + "b.kss");
}

TEST(ChosenAnswer, aTextLongerThanTheDialogsCapacityDoesNotFit) {
  // "/f" (2), then per name a NUL and its 9 characters "NNNNN.kss".
  auto names = [](int count) {
    QStringList paths;
    for (int n = 0; n < count; ++n) paths << QString("/f/%1.kss").arg(n, 5, 10, QChar('0'));
    return paths;
  };
  const struct {
    int count;
    int length;
    OpenDialogAnswer::Outcome outcome;
  } cases[] = {
      {1, 12, OpenDialogAnswer::Outcome::Chosen},
      {204, 2 + 204 * 10, OpenDialogAnswer::Outcome::Chosen},  // 2042
      {205, 2 + 205 * 10, OpenDialogAnswer::Outcome::DoesNotFit},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(DialogSelectionText(names(c.count)).size(), c.length) << c.count;
    const OpenDialogAnswer answer = ChosenAnswer(names(c.count));
    EXPECT_EQ(answer.outcome, c.outcome) << c.count;
    if (c.outcome == OpenDialogAnswer::Outcome::Chosen) {
      EXPECT_EQ(answer.text, DialogSelectionText(names(c.count)));
    }
  }
  QStringList exactlyFull = names(204);
  exactlyFull.back() = "/f/" + QString(2048 - 2 - 203 * 10 - 1, 'x');
  ASSERT_EQ(DialogSelectionText(exactlyFull).size(), kDialogTextCapacity);
  EXPECT_EQ(ChosenAnswer(exactlyFull).outcome, OpenDialogAnswer::Outcome::Chosen);
  exactlyFull.back() += "x";
  EXPECT_EQ(ChosenAnswer(exactlyFull).outcome, OpenDialogAnswer::Outcome::DoesNotFit);
}

TEST(StoreFullStatusText, namesThePathAndTheFramesLeftOutInFewWords) {
  EXPECT_EQ(StoreFullStatusText("/logs/c.kss", 1000), "/logs/c.kss: store full, 1000 frames not loaded");
  EXPECT_EQ(StoreFullStatusText("/logs/c.kss", 1), "/logs/c.kss: store full, 1 frame not loaded");
}

TEST(SkippedFramesText, countsWhatALoadSkipped) {
  const struct {
    std::uint64_t shortFrames;
    std::uint64_t notLoaded;
    const char* text;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "Skipped in this log set: 1 telemetry frame too short to decode"},
      {0, 7, "Skipped in this log set: 7 telemetry frames beyond the store's 10000 records"},
      {3, 1,
       "Skipped in this log set: 3 telemetry frames too short to decode\n"
       "1 telemetry frame beyond the store's 10000 records"},
  };
  for (const auto& c : cases) EXPECT_EQ(SkippedFramesText(c.shortFrames, c.notLoaded), c.text);
}

// What the window showed each time the status line took a new path, that is
// after the update of the file before.
struct Seen {
  QString status;
  std::int32_t recordCount;
  QString position;
  int chartRows;
  int selected;
};

class OpenCommandTest : public OpenTest {
 protected:
  void watchStatusLine() {
    QObject::connect(form.findChild<QLineEdit*>("Text4"), &QLineEdit::textChanged, [this] {
      seen.push_back({form.statusText(), state.records.recordCount(), positionText(),
                      form.chartFrame()->shownRowCount(), state.selectedParameter});
    });
  }
  // A set of `count` logs alike, of `records` records each, so that each
  // log is the same share of the set's bytes; their names in path order.
  QStringList writeLogsAlike(int count, int records) {
    QStringList names;
    for (int n = 0; n < count; ++n) {
      names << QString("log%1.kss").arg(n, 3, 10, QChar('0'));
      writeLog(names.back(), records);
    }
    return names;
  }
  std::vector<Seen> seen;
};

TEST_F(OpenCommandTest, decodesTheChosenLogsInCaseInsensitiveOrderUpdatingAfterEach) {
  const std::string a = writeLog("A.kss", 3, 100);
  const std::string b = writeLog("b.kss", 4, 200);
  const std::string c = writeLog("c.kss", 5, 300);
  fileDialog.choose(selectionOf({"b.kss", "A.kss", "c.kss"}));
  watchStatusLine();
  open();

  EXPECT_EQ(commands.open().logSet(), (std::vector<std::string>{a, b, c}));
  // Each new path shows the window as the file before left it.
  ASSERT_EQ(seen.size(), 3u);
  const struct {
    std::string path;
    std::int32_t recordCount;
    const char* position;
  } expected[] = {{a, 0, ""}, {b, 3, "#1 / 3"}, {c, 7, "#1 / 7"}};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(seen[n].status, QString::fromStdString(expected[n].path)) << n;
    EXPECT_EQ(seen[n].recordCount, expected[n].recordCount) << n;
    EXPECT_EQ(seen[n].position, expected[n].position) << n;
    if (n > 0) {
      EXPECT_EQ(seen[n].chartRows, expected[n].recordCount) << n;
    }
  }
  EXPECT_EQ(seen[1].selected, Form1::kParameterAfterLoad);

  // The third update: all records, the last path.
  EXPECT_EQ(state.records.recordCount(), 12);
  EXPECT_EQ(positionText(), "#1 / 12");
  EXPECT_EQ(form.chartFrame()->shownRowCount(), 12);
  EXPECT_EQ(state.currentLogPath, c);
  EXPECT_EQ(form.statusText(), QString::fromStdString(c));
  // A's records come first, then b's, then c's.
  EXPECT_EQ(state.records.at(1).values[0], 100);
  EXPECT_EQ(state.records.at(4).values[0], 200);
  EXPECT_EQ(state.records.at(8).values[0], 300);
  EXPECT_EQ(valueText(0), "100");
  EXPECT_TRUE(form.navigator()->isEnabled());
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

// What the chart's viewport showed each time it was painted: the records
// in the store then, the rows of the drawing, and the row labels its items
// held, in their order along the axis.
struct ChartPaint {
  std::int32_t recordCount;
  int chartRows;
  QStringList rowLabels;
};

class ChartPaintWatcher : public QObject {
 public:
  ChartPaintWatcher(ChartFrame& frame, const DecoderState& state) : frame_(frame), state_(state) {
    frame.chartView()->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      paints.push_back({state_.records.recordCount(), frame_.shownRowCount(), rowLabelItems()});
    return false;
  }
  std::vector<ChartPaint> paints;

 private:
  QStringList rowLabelItems() const { return TextsBelowPlot(frame_.chartView()->chart()); }
  ChartFrame& frame_;
  const DecoderState& state_;
};

// The window shown as the user sees it: each log of an Open is followed by
// one painting of the chart, made after the chart was laid out for that
// log's update, never one of a drawing or labels left from before.
TEST_F(OpenCommandTest, eachLogOfAnOpenIsPaintedOnceWithItsOwnChart) {
  writeLog("a.kss", 3, 100);
  writeLog("b.kss", 4, 200);
  writeLog("c.kss", 5, 300);
  form.show();
  QCoreApplication::processEvents();
  ChartPaintWatcher watcher(*form.chartFrame(), state);
  fileDialog.choose(selectionOf({"a.kss", "b.kss", "c.kss"}));
  open();
  QCoreApplication::processEvents();

  std::vector<std::int32_t> painted;
  for (const ChartPaint& paint : watcher.paints) {
    if (paint.recordCount == 0) continue;  // the empty store before the first log
    painted.push_back(paint.recordCount);
    EXPECT_EQ(paint.chartRows, paint.recordCount);
    // The labels of every row, worked out from the store as it stood.
    QStringList expected;
    for (std::int32_t row = 1; row <= paint.recordCount; ++row)
      expected << QString::fromStdString(RowLabel(FormatReceptionTime(state.records.at(row).rxTime), row));
    EXPECT_EQ(paint.rowLabels, expected) << paint.recordCount << " records";
  }
  EXPECT_EQ(painted, (std::vector<std::int32_t>{3, 7, 12}));
}

TEST_F(OpenCommandTest, theReceptionTimeOfADecodedLogShowsWhole) {
  writeLog("pass.kss", 2);
  fileDialog.choose(selectionOf({"pass.kss"}));
  open();
  const QLabel* rxTime = form.findChild<QLabel*>("Label3");
  ASSERT_EQ(rxTime->text(), "2017-07-11 12:34:56.789 UTC");
  EXPECT_LE(QFontMetrics(rxTime->font()).horizontalAdvance(rxTime->text()),
            rxTime->contentsRect().width());
  EXPECT_TRUE(rxTime->font().bold());
}

TEST_F(OpenCommandTest, oneChosenPathIsTheWholeSet) {
  const std::string log = writeLog("pass.kss", 6);
  fileDialog.choose(QString::fromStdString(log));
  open();
  EXPECT_EQ(commands.open().logSet(), std::vector<std::string>{log});
  EXPECT_EQ(positionText(), "#1 / 6");
}

TEST_F(OpenCommandTest, aCancelAtTheFirstOpenDecodesNothing) {
  form.setStatusText("ready");
  fileDialog.cancel();
  open();
  EXPECT_EQ(fileDialog.uses, 1);
  EXPECT_EQ(state.records.recordCount(), 0);
  EXPECT_EQ(state.currentLogPath, "");
  EXPECT_FALSE(form.navigator()->isEnabled());
  EXPECT_EQ(form.statusText(), "ready");
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(valueText(i), "") << i;
}

TEST_F(OpenCommandTest, aCancelLaterDecodesTheSameSetAgainWithoutDoubling) {
  writeLog("one.kss", 3);
  const std::string two = writeLog("two.kss", 4);
  fileDialog.choose(selectionOf({"two.kss", "one.kss"}));
  open();
  ASSERT_EQ(state.records.recordCount(), 7);

  fileDialog.cancel();
  watchStatusLine();
  open();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(state.records.recordCount(), 7);
  EXPECT_EQ(positionText(), "#1 / 7");
  EXPECT_EQ(state.currentLogPath, two);
}

TEST_F(OpenCommandTest, parameterFiveIsSelectedAfterAnOpen) {
  writeLog("pass.kss", 3);
  fileDialog.choose(selectionOf({"pass.kss"}));
  open();
  form.panel()->optionButton(12)->click();
  ASSERT_EQ(state.selectedParameter, 12);

  fileDialog.cancel();
  open();
  EXPECT_EQ(state.selectedParameter, 5);
  EXPECT_TRUE(form.panel()->isOptionSet(5));
  EXPECT_FALSE(form.panel()->isOptionSet(12));
  EXPECT_EQ(form.panel()->valueBox(5)->palette().color(QPalette::Base), kLightYellow);
  EXPECT_NE(form.panel()->valueBox(12)->palette().color(QPalette::Base), kLightYellow);
  EXPECT_TRUE(form.chartFrame()->title().startsWith("Boost3 Volt"));
}

TEST_F(OpenCommandTest, aSetWithoutTelemetryShowsAnEmptyStore) {
  loggen::Bytes log;
  loggen::AppendKissEncoded(log, loggen::TimestampFrame("2017-07-11 12:34:56.789 UTC;"));
  const std::string path = pathOf("quiet.kss");
  ASSERT_TRUE(loggen::WriteFile(path, log));
  fileDialog.choose(QString::fromStdString(path));
  open();
  EXPECT_EQ(state.records.recordCount(), 0);
  EXPECT_TRUE(form.navigator()->isEnabled());
  EXPECT_EQ(positionText(), "#1 / 0");
  EXPECT_EQ(form.statusText(), QString::fromStdString(path));
}

TEST_F(OpenCommandTest, aSelectionThatDoesNotFitShowsTheMessageAndDecodesNothing) {
  writeLog("pass.kss", 3);
  fileDialog.choose(selectionOf({"pass.kss"}));
  open();
  ASSERT_EQ(state.records.recordCount(), 3);
  form.setStatusText("before");

  fileDialog.overflow();
  open();
  ASSERT_EQ(messageBox.shown.size(), 1u);
  EXPECT_EQ(messageBox.shown[0].text, QString::fromUtf8("Es wurden zu viele Dateien ausgewählt!"));
  EXPECT_EQ(messageBox.shown[0].title, "");
  EXPECT_EQ(messageBox.shown[0].icon, MessageIcon::None);
  EXPECT_EQ(state.records.recordCount(), 0);
  EXPECT_EQ(form.statusText(), "before");
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(valueText(i), "") << i;

  // The earlier set stays for a later cancel.
  fileDialog.cancel();
  open();
  EXPECT_EQ(state.records.recordCount(), 3);
}

TEST_F(OpenCommandTest, aTypedNameOfNoFileIsNamedAndSkippedAndTheEmptyStoreShows) {
  const std::string missing = pathOf("typed.kss");
  fileDialog.choose(QString::fromStdString(missing));
  open();
  EXPECT_EQ(form.statusText().toStdString(), missing + " was skipped: there is no such file");
  EXPECT_EQ(state.currentLogPath, "");
  EXPECT_EQ(state.records.recordCount(), 0);
  EXPECT_TRUE(form.navigator()->isEnabled());
  EXPECT_EQ(positionText(), "#1 / 0");
  EXPECT_EQ(state.selectedParameter, 5);
}

TEST_F(OpenCommandTest, namesInTheRootFolderFollowItsSeparator) {
  fileDialog.choose(QString("/") + QChar(u'\0') + "c.kss" + QChar(u'\0') + "B.kss" + QChar(u'\0') +
                    "a.kss");
  open();
  EXPECT_EQ(commands.open().logSet(),
            (std::vector<std::string>{"//a.kss", "//B.kss", "//c.kss"}));
  EXPECT_EQ(form.statusText(), "//a.kss was skipped: there is no such file (and 2 more)");
}

TEST_F(OpenCommandTest, aSecondOpenWhileASetLoadsIsIgnored) {
  writeLog("a.kss", 3);
  writeLog("b.kss", 4);
  fileDialog.choose(selectionOf({"a.kss", "b.kss"}));
  fileDialog.cancel();
  // The user chooses Open again while the first file waits to be decoded.
  bool asked = false;
  QObject::connect(form.findChild<QLineEdit*>("Text4"), &QLineEdit::textChanged, [&] {
    if (asked) return;
    asked = true;
    QTimer::singleShot(0, form.openAction(), &QAction::trigger);
  });
  open();
  EXPECT_TRUE(asked);
  EXPECT_EQ(fileDialog.uses, 1);
  EXPECT_EQ(state.records.recordCount(), 7);
  EXPECT_FALSE(commands.open().running());
}

// The user stops a load with Esc or the Cancel button the window shows while
// it loads: as the second log is about to be read, or as the first is read.
// The store keeps what was loaded, and the status line says the load was
// cancelled.
TEST_F(OpenCommandTest, aCancelledLoadKeepsWhatWasLoadedAndSaysSo) {
  enum class When { BeforeTheSecondLog, WhileTheFirstIsRead };
  enum class How { EscKey, CancelButton };
  const struct {
    When when;
    How how;
  } cases[] = {{When::BeforeTheSecondLog, How::EscKey},
               {When::BeforeTheSecondLog, How::CancelButton},
               {When::WhileTheFirstIsRead, How::EscKey}};
  const std::string a = writeLog("a.kss", 3, 100);
  writeLog("b.kss", 4, 200);
  writeLog("c.kss", 5, 300);
  form.show();
  QApplication::setActiveWindow(&form);
  commands.open().setEventInterval(std::chrono::milliseconds(0));
  QLineEdit* statusLine = form.findChild<QLineEdit*>("Text4");
  const QRect statusLineAtRest = statusLine->geometry();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.when) * 10 + static_cast<int>(c.how));
    bool asked = false;
    bool controlsShown = false;
    // The user's key press or click arrives while the load runs; the window
    // handles it among its events.
    auto askToCancel = [&] {
      if (asked) return;
      asked = true;
      controlsShown = form.loadProgress()->isVisible() && form.cancelLoadButton()->isVisible() &&
                      statusLine->width() < statusLineAtRest.width();
      QTimer::singleShot(0, &form, [this, how = c.how] {
        if (how == How::CancelButton)
          form.cancelLoadButton()->click();
        else
          QTest::keyClick(&form, Qt::Key_Escape);
      });
    };
    QMetaObject::Connection hook;
    if (c.when == When::BeforeTheSecondLog)
      hook = QObject::connect(statusLine, &QLineEdit::textChanged, [&](const QString& text) {
        if (text.endsWith("b.kss")) askToCancel();
      });
    else
      hook = QObject::connect(form.loadProgress(), &QProgressBar::valueChanged, [&](int value) {
        if (value > 0) askToCancel();
      });
    bool secondShown = false;
    const auto watch = QObject::connect(statusLine, &QLineEdit::textChanged, [&](const QString& text) {
      secondShown = secondShown || text.endsWith("b.kss");
    });
    fileDialog.choose(selectionOf({"a.kss", "b.kss", "c.kss"}));
    open();
    QObject::disconnect(hook);
    QObject::disconnect(watch);
    // Heard while the first log was read, the cancel ends the load with it.
    if (c.when == When::WhileTheFirstIsRead) {
      EXPECT_FALSE(secondShown);
    }

    EXPECT_TRUE(asked);
    EXPECT_TRUE(controlsShown);
    EXPECT_EQ(state.records.recordCount(), 3);
    EXPECT_EQ(state.currentLogPath, a);
    EXPECT_EQ(positionText(), "#1 / 3");
    EXPECT_EQ(form.statusText(), "Loading cancelled: 1 of 3 logs read");
    EXPECT_FALSE(form.loadProgress()->isVisible());
    EXPECT_FALSE(form.cancelLoadButton()->isVisible());
    EXPECT_EQ(statusLine->geometry(), statusLineAtRest);
    EXPECT_FALSE(commands.open().running());
  }
  // Esc after the load cancels nothing: the next load runs to its end.
  QTest::keyClick(&form, Qt::Key_Escape);
  fileDialog.cancel();
  open();
  EXPECT_EQ(state.records.recordCount(), 12);
}

// A Cancel in a long set ends the load at once: no log is read after it,
// and the store keeps the logs read whole.
TEST_F(OpenCommandTest, aCancelInALongSetStopsAtOnce) {
  const QStringList names = writeLogsAlike(100, 20);
  form.show();
  QLineEdit* statusLine = form.findChild<QLineEdit*>("Text4");
  std::int32_t recordsAtCancel = -1;
  QString logAtCancel;
  QStringList logsAfterCancel;
  QObject::connect(statusLine, &QLineEdit::textChanged, &form, [&](const QString& text) {
    if (recordsAtCancel >= 0 && text.endsWith(".kss") && !text.endsWith(logAtCancel))
      logsAfterCancel << text;
  });
  QObject::connect(form.loadProgress(), &QProgressBar::valueChanged, &form, [&](int value) {
    if (value < 30 || recordsAtCancel >= 0) return;
    recordsAtCancel = state.records.recordCount();
    logAtCancel = form.statusText().section('/', -1);
    form.cancelLoadButton()->click();
  });
  fileDialog.choose(selectionOf(names));
  open();

  ASSERT_GE(recordsAtCancel, 0);
  EXPECT_EQ(state.records.recordCount(), recordsAtCancel);
  EXPECT_EQ(recordsAtCancel % 20, 0) << "a log read in part";
  const int logsRead = recordsAtCancel / 20;
  EXPECT_LT(logsRead, 100);
  EXPECT_EQ(form.statusText().toStdString(),
            "Loading cancelled: " + std::to_string(logsRead) + " of 100 logs read");
  EXPECT_TRUE(logAtCancel.endsWith(".kss")) << logAtCancel.toStdString();
  EXPECT_TRUE(logsAfterCancel.isEmpty()) << logsAfterCancel.join(' ').toStdString();
  EXPECT_EQ(positionText(), QString("#1 / %1").arg(recordsAtCancel));
  EXPECT_FALSE(form.loadProgress()->isVisible());
  EXPECT_FALSE(commands.open().running());
}

// The user closes the main window while a set loads: the program's end ends
// the load at once, as a cancel does, and the program's event loop returns;
// nothing of the load is left to run afterwards.
TEST_F(OpenCommandTest, closingTheWindowWhileASetLoadsEndsTheLoadAndTheProgram) {
  const QStringList names = writeLogsAlike(100, 20);
  form.show();
  std::int32_t recordsAtClose = -1;
  QObject::connect(form.statusLine(), &QLineEdit::textChanged, &form, [&](const QString& text) {
    if (!text.endsWith("log030.kss") || recordsAtClose >= 0) return;
    recordsAtClose = state.records.recordCount();
    form.close();
  });
  fileDialog.choose(selectionOf(names));
  QTimer::singleShot(0, &form, [this] { open(); });
  // Should the program not end, the test does after a while, and fails.
  EXPECT_TRUE(testsupport::ExecUntilQuit());
  ASSERT_GE(recordsAtClose, 0);
  EXPECT_FALSE(commands.open().running());
  EXPECT_EQ(recordsAtClose, 30 * 20);
  EXPECT_EQ(state.records.recordCount(), recordsAtClose);
  EXPECT_EQ(form.statusText().toStdString(), "Loading cancelled: 30 of 100 logs read");
  // Nothing of the load runs once the program's loop has returned.
  QCoreApplication::processEvents();
  EXPECT_EQ(state.records.recordCount(), recordsAtClose);
}

TEST_F(OpenCommandTest, onlyALoadThatDroppedFramesSaysTheStoreIsFull) {
  struct Case {
    int first;
    int second;
    std::uint64_t notLoaded;  // 0: the status line ends on the path
  };
  const Case cases[] = {{6000, 5000, 1000}, {6000, 4000, 0}, {5000, 4999, 0}, {9999, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second));
    writeLog("first.kss", c.first);
    const std::string second = writeLog("second.kss", c.second);
    fileDialog.choose(selectionOf({"second.kss", "first.kss"}));
    open();
    EXPECT_EQ(state.records.recordCount(), std::min(c.first + c.second, kRecordCapacity));
    EXPECT_EQ(state.currentLogPath, second);
    const QLineEdit* statusLine = form.findChild<QLineEdit*>("Text4");
    if (c.notLoaded > 0) {
      EXPECT_EQ(form.statusText().toStdString(), StoreFullStatusText(second, c.notLoaded));
      // The tooltip holds the whole text and what was skipped.
      EXPECT_EQ(statusLine->toolTip().toStdString(),
                StoreFullStatusText(second, c.notLoaded) + "\n" +
                    SkippedFramesText(0, c.notLoaded));
    } else {
      EXPECT_EQ(form.statusText(), QString::fromStdString(second));
      EXPECT_EQ(statusLine->toolTip(), QString::fromStdString(second));
    }
    // Whatever its length, the end of the text stays on the line.
    EXPECT_TRUE(form.statusText().endsWith(statusLine->text().right(12)));
  }
}

TEST_F(OpenCommandTest, theStatusLineTooltipCountsShortFramesOfTheWholeSet) {
  // Each log: one timestamp, two telemetry frames, one frame cut short.
  auto logWithShortFrame = [this](const QString& name) {
    loggen::PassOptions options;
    options.records = 2;
    loggen::Bytes bytes = loggen::GeneratePass(options);
    loggen::Bytes cut = loggen::TelemetryFrame(loggen::TelemetryFields{});
    cut.resize(cut.size() / 2);
    loggen::AppendKissEncoded(bytes, cut);
    const std::string path = pathOf(name);
    EXPECT_TRUE(loggen::WriteFile(path, bytes));
    return path;
  };
  logWithShortFrame("a.kss");
  const std::string b = logWithShortFrame("b.kss");
  fileDialog.choose(selectionOf({"b.kss", "a.kss"}));
  open();
  EXPECT_EQ(state.records.recordCount(), 4);
  // The status text stays the path; the tooltip tells the rest.
  EXPECT_EQ(form.statusText(), QString::fromStdString(b));
  EXPECT_EQ(form.findChild<QLineEdit*>("Text4")->toolTip().toStdString(),
            b + "\nSkipped in this log set: 2 telemetry frames too short to decode");
}

// ---- the command without a window ---------------------------------------

// A view that writes down what the command asks of it.
class RecordingOpenView : public OpenView {
 public:
  void SetParameterCaptions() override { calls.push_back("captions"); }
  void clearValueBoxes() override { calls.push_back("clear"); }
  void UpdateAfterLog() override { calls.push_back("update " + std::to_string(count())); }
  void setBusy(bool busy) override { calls.push_back(busy ? "busy" : "idle"); }
  void showLoadProgress(int percent) override {
    calls.push_back("progress " + std::to_string(percent));
  }
  void showStatus(const StatusMessage& message) override {
    calls.push_back("status " + message.text().toStdString());
  }
  QWidget* dialogParent() override { return nullptr; }

  std::function<std::int32_t()> count;
  std::vector<std::string> calls;
};

TEST_F(OpenTest, theCommandDrivesItsViewInTheOrderOfALoad) {
  const std::string a = writeLog("a.kss", 2);
  const std::string b = writeLog("B.kss", 3);
  DecoderState ownState;
  RecordingOpenView view;
  view.count = [&] { return ownState.records.recordCount(); };
  OpenCommand command(ownState, view, fileDialog, messageBox);
  command.setEventInterval(std::chrono::milliseconds(0));
  fileDialog.choose(selectionOf({"B.kss", "a.kss"}));

  command.run();

  // Progress counts the bytes of the whole set; each log is read in one piece.
  const auto sizeA = QFileInfo(QString::fromStdString(a)).size();
  const auto sizeB = QFileInfo(QString::fromStdString(b)).size();
  const std::string afterA = "progress " + std::to_string(sizeA * 100 / (sizeA + sizeB));
  const std::vector<std::string> expected = {
      "captions", "clear", "progress 0", "status " + a, "busy", afterA, "idle", "update 2",
      "status " + b, "busy", "progress 100", "idle", "update 5", "progress -1"};
  EXPECT_EQ(view.calls, expected);
  // The window under test was never involved.
  EXPECT_EQ(state.records.recordCount(), 0);
}

// The progress of a set of many small logs moves with every log at the
// window's own interval: the view gets each log's share of the set's bytes,
// rising to the whole.
TEST_F(OpenCommandTest, theProgressOfManySmallLogsRisesWithEachLog) {
  const QStringList names = writeLogsAlike(100, 20);
  DecoderState ownState;
  RecordingOpenView view;
  view.count = [&] { return ownState.records.recordCount(); };
  OpenCommand command(ownState, view, fileDialog, messageBox);
  fileDialog.choose(selectionOf(names));

  command.run();

  std::vector<int> progress;
  for (const std::string& call : view.calls)
    if (call.starts_with("progress ")) progress.push_back(std::stoi(call.substr(9)));
  std::vector<int> expected;
  for (int percent = 0; percent <= 100; ++percent) expected.push_back(percent);
  expected.push_back(-1);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(ownState.records.recordCount(), 2000);
}

// One log of several of the reader's windows: the progress moves within it,
// window by window, and ends at the whole.
TEST_F(OpenCommandTest, theProgressOfOneLargeLogRisesAsItIsRead) {
  const std::string path = pathOf("large.kss");
  loggen::WriteLargeLog(path, 3 * LogReader::kWindowSize);
  DecoderState ownState;
  RecordingOpenView view;
  view.count = [&] { return ownState.records.recordCount(); };
  OpenCommand command(ownState, view, fileDialog, messageBox);
  command.setEventInterval(std::chrono::milliseconds(0));
  fileDialog.choose(selectionOf({"large.kss"}));

  command.run();

  std::vector<int> progress;
  for (const std::string& call : view.calls)
    if (call.starts_with("progress ")) progress.push_back(std::stoi(call.substr(9)));
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), -1);
  EXPECT_EQ(progress[progress.size() - 2], 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
  // Shares between the start and the end, one at least for each window
  // before the last.
  const auto within = std::count_if(progress.begin(), progress.end(),
                                    [](int percent) { return percent > 0 && percent < 100; });
  EXPECT_GE(within, 3);
}

// ---- drag and drop ---------------------------------------------------------

class DropTest : public OpenCommandTest {
 protected:
  // Drops `urls` on the window's chart as a file manager would; true when
  // the window accepted the drag.
  bool drop(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    QWidget* target = form.chartFrame()->chartView()->viewport();
    const QPointF where = QPointF(target->mapTo(&form, QPoint(20, 20)));
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted()) {
      delete data;
      return false;
    }
    QDropEvent dropped(where, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &dropped);
    delete data;
    return true;
  }
  QUrl urlOf(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
};

TEST_F(DropTest, droppedLogsOpenAsASetLikeTheDialogsChoice) {
  const std::string a = writeLog("A.kss", 3, 100);
  const std::string b = writeLog("b.kss", 4, 200);
  const std::string c = writeLog("c.kss", 5, 300);
  form.panel()->valueBox(0)->setText("stale");
  watchStatusLine();

  ASSERT_TRUE(drop({urlOf("c.kss"), urlOf("A.kss"), urlOf("b.kss")}));

  EXPECT_EQ(commands.open().logSet(), (std::vector<std::string>{a, b, c}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].status, QString::fromStdString(a));
  EXPECT_EQ(seen[1].status, QString::fromStdString(b));
  EXPECT_EQ(seen[2].status, QString::fromStdString(c));
  EXPECT_EQ(seen[1].position, "#1 / 3");
  EXPECT_EQ(state.records.recordCount(), 12);
  EXPECT_EQ(state.records.at(1).values[0], 100);
  EXPECT_EQ(state.records.at(8).values[0], 300);
  EXPECT_EQ(positionText(), "#1 / 12");
  EXPECT_EQ(state.selectedParameter, Form1::kParameterAfterLoad);
  EXPECT_EQ(fileDialog.uses, 0);

  // A later Open whose dialog is cancelled decodes the dropped set again.
  fileDialog.cancel();
  open();
  EXPECT_EQ(state.records.recordCount(), 12);
}

TEST_F(DropTest, onlyLocalFilesAreTaken) {
  const std::string log = writeLog("pass.kss", 3);
  ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
  EXPECT_FALSE(drop({QUrl("https://example.org/pass.kss")}));
  EXPECT_FALSE(drop({urlOf("sub")}));
  EXPECT_EQ(state.records.recordCount(), 0);
  EXPECT_TRUE(commands.open().logSet().empty());

  ASSERT_TRUE(drop({QUrl("https://example.org/x.kss"), urlOf("sub"), urlOf("pass.kss")}));
  EXPECT_EQ(commands.open().logSet(), std::vector<std::string>{log});
  EXPECT_EQ(state.records.recordCount(), 3);
}

}  // namespace
}  // namespace quorvex
