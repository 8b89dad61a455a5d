// The plot window as the user meets it: File > Plot… over the logs of the
// last Open, the records it plots, the range, a click back into the main
// window, the images it saves; and the limit colours of the value boxes.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <functional>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include "tests/support/reception_times.h"
#include "analysis/utc_time.h"
#include "decoder/log_reader.h"
#include "plot/plot_image.h"
#include "tests/support/files.h"
#include "tests/window/open_fixture.h"
#include "window/plot/plot_canvas.h"
#include "window/commands/user_settings.h"
#include "window/plot/plot_command.h"
#include "window/plot/plot_window.h"

namespace quorvex {
namespace {

constexpr int kBatteryVolt = 6;

class PlotWindowTest : public testsupport::OpenTest {
 protected:
  // A pass of `records` frames `interval` seconds apart from `start`.
  std::string writePass(const QString& name, int records, const char* start,
                        double interval = 10, bool noise = false) {
    loggen::PassOptions options;
    options.records = records;
    options.start = start;
    options.secondsBetweenFrames = interval;
    options.noise = noise;
    options.seed = static_cast<std::uint32_t>(name.size() * 7 + records);
    const std::string path = pathOf(name);
    const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
    EXPECT_TRUE(loggen::WriteFile(path, pass.bytes)) << path;
    lastRxTimes = pass.rxTimes;
    return path;
  }
  void openNames(const QStringList& names) {
    fileDialog.choose(selectionOf(names));
    open();
  }
  PlotWindow* plot() {
    form.plotAction()->trigger();
    return commands.plot().window();
  }
  static double Utc(const char* text) { return ParseUtcText(text).value_or(-1); }
  // The reception times of the pass written last, as the generator made them.
  std::vector<std::string> lastRxTimes;
};

TEST_F(PlotWindowTest, PlotMenuOpensOneWindowOverTheLastOpenWithoutTheStoreLimit) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  writePass("b.kss", 10050, "2017-07-12 08:00:00.000", 1);
  const double last = ReceptionSeconds(testsupport::TimeOf(lastRxTimes.back())).value_or(-1);
  openNames({"b.kss", "a.kss"});
  ASSERT_EQ(state.records.recordCount(), 10000);

  QStringList captions;
  for (QAction* action : form.findChild<QMenu*>("MnuFile")->actions()) captions << action->text();
  EXPECT_EQ(captions, (QStringList{"&Open", "Open &Archive…", "&Plot…", "&Receive from TNC…", "&Stop receiving", "E&xit"}));

  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->columns().size(), 10110u);
  EXPECT_EQ(window->parameterList()->count(), 41);
  EXPECT_EQ(window->parameterList()->item(40)->text(), "GPS Status");
  EXPECT_EQ(window->statusText(), "10110 records from 2 logs");
  // The whole range: from the first record of a.kss to the last of b.kss.
  EXPECT_DOUBLE_EQ(window->canvas()->request().t0, Utc("2017-07-11 08:00:00"));
  EXPECT_DOUBLE_EQ(window->canvas()->request().t1, last);

  // One window at a time: the menu again brings the same one up.
  EXPECT_EQ(plot(), window);
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(commands.plot().window(), nullptr);
}

TEST_F(PlotWindowTest, RecordsWithoutUsableTimeAreLeftOutAndCounted) {
  // The noisy pass holds a timestamp frame without UTC; the records after it
  // have no reception time.
  writePass("noisy.kss", 80, "2017-07-11 08:00:00.000", 10, true);
  openNames({"noisy.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  std::uint64_t withoutTime = 0;
  for (int p = 1; p <= state.records.recordCount(); ++p)
    if (!ReceptionSeconds(state.records.at(p).rxTime)) ++withoutTime;
  ASSERT_GT(withoutTime, 0u);
  EXPECT_EQ(window->columns().recordsWithoutTime(), withoutTime);
  EXPECT_EQ(window->columns().size() + withoutTime,
            static_cast<std::uint64_t>(state.records.recordCount()));
  EXPECT_TRUE(window->statusText().endsWith(
      QString("; %1 without a usable reception time left out").arg(withoutTime)))
      << window->statusText().toStdString();
}

TEST_F(PlotWindowTest, RangeFieldsWheelAndHome) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  writePass("b.kss", 60, "2017-07-11 09:40:00.000");
  writePass("c.kss", 60, "2017-07-11 11:20:00.000");
  openNames({"a.kss", "b.kss", "c.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  PlotCanvas* canvas = window->canvas();
  canvas->resize(900, 500);
  const double fullT0 = canvas->request().t0;
  const double fullT1 = canvas->request().t1;
  EXPECT_EQ(window->fromField()->text(), "2017-07-11 08:00:00");

  // The second pass alone.
  window->fromField()->setText("2017-07-11 09:39");
  window->toField()->setText("2017-07-11T09:51:00Z");
  ASSERT_TRUE(window->applyRangeFields());
  EXPECT_DOUBLE_EQ(canvas->request().t0, Utc("2017-07-11 09:39:00"));
  EXPECT_DOUBLE_EQ(canvas->request().t1, Utc("2017-07-11 09:51:00"));
  // The fields take every form the command line takes: a date alone, an
  // offset from UTC.
  window->fromField()->setText("2017-07-11");
  window->toField()->setText("2017-07-11T11:51+02:00");
  ASSERT_TRUE(window->applyRangeFields());
  EXPECT_DOUBLE_EQ(canvas->request().t0, 17358.0 * 86400);  // 2017-07-11, day 17358 of 1970
  EXPECT_DOUBLE_EQ(canvas->request().t1, 17358.0 * 86400 + (9 * 60 + 51) * 60);
  window->fromField()->setText("2017-07-11 04:39-05:00");
  window->toField()->setText("2017-07-11 09:51 UTC");
  ASSERT_TRUE(window->applyRangeFields());
  EXPECT_DOUBLE_EQ(canvas->request().t0, Utc("2017-07-11 09:39:00"));

  window->toField()->setText("yesterday");
  EXPECT_FALSE(window->applyRangeFields());
  EXPECT_EQ(window->statusText(), "To is no UTC time: write YYYY-MM-DD hh:mm:ss");
  window->toField()->setText("2017-07-11 09:00");
  EXPECT_FALSE(window->applyRangeFields());
  EXPECT_EQ(window->statusText(), "To must lie after From");

  // A wheel notch forward zooms in around the pointer, to four fifths.
  const double span = canvas->request().t1 - canvas->request().t0;
  const QPointF middle = canvas->geometry().traceArea.center();
  QWheelEvent wheel(middle, canvas->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(canvas, &wheel);
  EXPECT_NEAR(canvas->request().t1 - canvas->request().t0, span * 0.8, 1e-6);

  // Home shows the whole range again.
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &home);
  EXPECT_DOUBLE_EQ(canvas->request().t0, fullT0);
  EXPECT_DOUBLE_EQ(canvas->request().t1, fullT1);

  // Dragging to the left by a tenth of the width moves the range on by a tenth.
  const QRect area = canvas->geometry().traceArea;
  const QPointF from(area.left() + area.width() / 2.0, area.center().y());
  const QPointF to = from - QPointF(area.width() / 10.0, 0);
  QMouseEvent press(QEvent::MouseButtonPress, from, canvas->mapToGlobal(from), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, canvas->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, canvas->mapToGlobal(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &press);
  QCoreApplication::sendEvent(canvas, &move);
  QCoreApplication::sendEvent(canvas, &release);
  EXPECT_NEAR(canvas->request().t0 - fullT0, (fullT1 - fullT0) / 10, (fullT1 - fullT0) / 500);

  window->resetButton()->click();
  EXPECT_DOUBLE_EQ(canvas->request().t0, fullT0);

  // A rectangle drawn with the right button from a quarter to a half of the
  // width zooms into that time span.
  const QPointF quarter(area.left() + area.width() / 4.0, area.top() + 10);
  const QPointF half(area.left() + area.width() / 2.0, area.bottom() - 10);
  QMouseEvent zoomPress(QEvent::MouseButtonPress, quarter, canvas->mapToGlobal(quarter),
                        Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QMouseEvent zoomMove(QEvent::MouseMove, half, canvas->mapToGlobal(half), Qt::NoButton,
                       Qt::RightButton, Qt::NoModifier);
  QMouseEvent zoomRelease(QEvent::MouseButtonRelease, half, canvas->mapToGlobal(half),
                          Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &zoomPress);
  QCoreApplication::sendEvent(canvas, &zoomMove);
  QCoreApplication::sendEvent(canvas, &zoomRelease);
  const double fullSpan = fullT1 - fullT0;
  EXPECT_NEAR(canvas->request().t0, fullT0 + fullSpan / 4, fullSpan / 200);
  EXPECT_NEAR(canvas->request().t1, fullT0 + fullSpan / 2, fullSpan / 200);
  EXPECT_EQ(window->fromField()->text(),
            QString::fromStdString(FormatUtc(canvas->request().t0, 0)));
}

TEST_F(PlotWindowTest, PlotAgainReadsTheLogsOfTheLastOpenAsTheyAreNow) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->columns().size(), 60u);
  window->setChosenParameters({kBatteryVolt, 15});
  writePass("a.kss", 75, "2017-07-11 08:00:00.000");
  EXPECT_EQ(plot(), window);
  EXPECT_EQ(window->columns().size(), 75u);
  EXPECT_EQ(window->chosenParameters(), (std::vector<int>{kBatteryVolt, 15}));
}

TEST_F(PlotWindowTest, ClickShowsTheRecordInTheMainWindowWhenTheStoreHoldsIt) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  PlotCanvas* canvas = window->canvas();
  canvas->resize(900, 500);
  window->setChosenParameters({kBatteryVolt});
  // Two minutes around the 31st record.
  const double time = ReceptionSeconds(testsupport::TimeOf(lastRxTimes[30])).value_or(-1);
  canvas->setRange(time - 60, time + 60);
  const PanelGeometry& panel = canvas->geometry().panels.front();
  const double x = panel.area.left() + canvas->geometry().mapping.x(time);
  const QPointF point(x, panel.area.center().y());
  const QString hover = canvas->hoverText(point.toPoint());
  EXPECT_TRUE(hover.startsWith(QString::fromStdString(lastRxTimes[30]) + "   Battery Volt "))
      << hover.toStdString();
  EXPECT_TRUE(hover.endsWith(" V   (record 31)")) << hover.toStdString();
  QMouseEvent press(QEvent::MouseButtonPress, point, canvas->mapToGlobal(point), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, point, canvas->mapToGlobal(point),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &press);
  QCoreApplication::sendEvent(canvas, &release);
  EXPECT_EQ(form.navigator()->value(), 31);
  EXPECT_EQ(positionText(), "#31 / 60");

  // The log has grown since the Open: the plot, read again, holds records
  // the store does not.
  writePass("a.kss", 75, "2017-07-11 08:00:00.000");
  ASSERT_EQ(plot(), window);
  EXPECT_FALSE(commands.plot().showRecord(61));
  EXPECT_EQ(form.navigator()->value(), 31);
  EXPECT_EQ(window->statusText(), QString::fromStdString("The record of " + lastRxTimes[60] +
                                                         " is not in the main window"));
}

TEST_F(PlotWindowTest, PlotFollowsEachOpenAndDropAndKeepsItsSetAfterARefusedOpen) {
  writePass("a.kss", 60, "2017-07-11 12:00:00.000");
  const std::vector<std::string> timesOfA = lastRxTimes;
  writePass("b.kss", 50, "2017-07-12 11:00:00.000");
  const std::vector<std::string> timesOfB = lastRxTimes;
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->columns().size(), 60u);

  struct Step {
    const char* what;
    std::function<void()> act;
    std::size_t records;
    const std::vector<std::string>* times;
  };
  const std::vector<Step> steps = {
      {"Open of another log", [&] { openNames({"b.kss"}); }, 50, &timesOfB},
      {"drop", [&] { emit form.logsDropped({pathOf("a.kss")}); }, 60, &timesOfA},
      {"refused Open", [&] { fileDialog.overflow(); open(); }, 60, &timesOfA},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(window->columns().size(), step.records);
    ASSERT_EQ(window->columns().times().front(), ReceptionSeconds(testsupport::TimeOf(step.times->front())).value_or(-1));
  }
  // After the refused Open the store is empty: the plot's record is no
  // longer in the main window.
  EXPECT_FALSE(commands.plot().showRecord(44));
  EXPECT_EQ(window->statusText(),
            QString::fromStdString("The record of " + timesOfA[43] + " is not in the main window"));
  openNames({"b.kss"});
  ASSERT_TRUE(commands.plot().showRecord(44));
  EXPECT_EQ(form.navigator()->value(), 44);
  EXPECT_EQ(form.findChild<QLabel*>("Label3")->text(), QString::fromStdString(timesOfB[43]));
}

TEST_F(PlotWindowTest, ClickOnARecordOfAnotherSetIsNotShownInTheMainWindow) {
  writePass("a.kss", 60, "2017-07-11 12:00:00.000");
  const std::vector<std::string> timesOfA = lastRxTimes;
  writePass("b.kss", 60, "2017-07-12 11:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  // The store takes another set behind the plot's back: the same places
  // hold other records.
  state.records.ClearRecordStore();
  ReaderState reader;
  ASSERT_TRUE(DecodeLogFile(reader, state.records, pathOf("b.kss")).opened);
  ASSERT_EQ(state.records.recordCount(), 60);
  form.moveNavigatorTo(3);
  EXPECT_FALSE(commands.plot().showRecord(44));
  EXPECT_EQ(form.navigator()->value(), 3);
  EXPECT_EQ(window->statusText(),
            QString::fromStdString("The record of " + timesOfA[43] + " is not in the main window"));
}

TEST_F(PlotWindowTest, TickedParametersAreRememberedForTheNextPlotWindow) {
  writePass("a.kss", 20, "2017-07-11 12:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  window->parameterList()->item(kBatteryVolt)->setCheckState(Qt::Unchecked);
  window->parameterList()->item(3)->setCheckState(Qt::Checked);
  std::vector<int> chosen = window->chosenParameters();
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(commands.plot().window(), nullptr);
  PlotWindow* again = plot();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->chosenParameters(), chosen);
  EXPECT_EQ(again->canvas()->request().parameters, chosen);
  again->parameterList()->item(38)->setCheckState(Qt::Checked);
  chosen = again->chosenParameters();

  // The program started again: its first plot window checks them too.
  DecoderState restartedState;
  Form1 restarted{restartedState};
  MainCommands restartedCommands{restartedState, restarted,
                                 {Dialogs{&messageBox, &fileDialog}, nullptr, {}, &archiveDialog}};
  restarted.plotAction()->trigger();
  PlotWindow* afterRestart = restartedCommands.plot().window();
  ASSERT_NE(afterRestart, nullptr);
  EXPECT_EQ(afterRestart->chosenParameters(), chosen);
  delete afterRestart;
}

// Before any plot window was open, the first one checks Battery Volt and
// Battery Temp.
TEST_F(PlotWindowTest, TheFirstPlotWindowEverChecksTheDefaultParameters) {
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->chosenParameters(), (std::vector<int>{kBatteryVolt, 20}));
}

// The plot holds the values of the checked parameters only: checking one
// decodes the set again for it, clearing one lets its values go; the
// records stay the same, and a click still finds its record in the store.
TEST_F(PlotWindowTest, CheckingAParameterLoadsItsValuesAndClearingLetsThemGo) {
  writePass("a.kss", 60, "2017-07-11 12:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  auto held = [&] {
    std::vector<int> parameters;
    for (int p = 0; p < kParameterCount; ++p)
      if (window->columns().holds(p)) parameters.push_back(p);
    return parameters;
  };
  // The store's value of `parameter` for each record of the plot.
  auto storeValues = [&](int parameter) {
    std::vector<float> values;
    for (const std::uint32_t position : window->columns().positions())
      values.push_back(static_cast<float>(
          state.records.at(static_cast<std::int32_t>(position)).values[static_cast<std::size_t>(parameter)]));
    return values;
  };
  EXPECT_EQ(held(), PlotWindow::defaultParameters());
  EXPECT_TRUE(window->columns().values(3).empty());

  window->parameterList()->item(3)->setCheckState(Qt::Checked);
  EXPECT_EQ(held(), (std::vector<int>{3, kBatteryVolt, 20}));
  ASSERT_EQ(window->columns().size(), 60u);
  EXPECT_EQ(window->columns().values(3), storeValues(3));
  EXPECT_LE(window->columns().memoryBytes(), 40 * window->columns().size());
  EXPECT_EQ(window->statusText(), "60 records from 1 log");
  ASSERT_TRUE(commands.plot().showRecord(31));
  EXPECT_EQ(form.navigator()->value(), 31);

  window->parameterList()->item(kBatteryVolt)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(held(), (std::vector<int>{3, 20}));
  EXPECT_TRUE(window->columns().values(kBatteryVolt).empty());
  EXPECT_EQ(window->canvas()->request().parameters, (std::vector<int>{3, 20}));

  // The log grew since it was loaded: the plot loads the set anew, the new
  // parameter with the others.
  writePass("a.kss", 75, "2017-07-11 12:00:00.000");
  window->parameterList()->item(15)->setCheckState(Qt::Checked);
  EXPECT_EQ(held(), (std::vector<int>{3, 15, 20}));
  EXPECT_EQ(window->columns().size(), 75u);
  EXPECT_EQ(window->statusText(), "75 records from 1 log");

  // While the plot shows the store, a checked parameter comes from the store.
  commands.plot().followReception();
  ASSERT_EQ(window->columns().size(), 60u);
  window->parameterList()->item(33)->setCheckState(Qt::Checked);
  EXPECT_EQ(held(), (std::vector<int>{3, 15, 20, 33}));
  EXPECT_EQ(window->columns().values(33), storeValues(33));
}

TEST_F(PlotWindowTest, RangeErrorIsClearedByAValidApplyAndByReset) {
  writePass("a.kss", 60, "2017-07-11 12:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const QString summary = window->statusText();
  const QString from = window->fromField()->text();
  const QString to = window->toField()->text();
  const std::vector<std::pair<const char*, std::function<void()>>> remedies = {
      {"Apply", [&] {
         window->fromField()->setText(from);
         window->applyRangeFields();
       }},
      {"Reset", [&] { window->resetButton()->click(); }},
  };
  for (const auto& [name, remedy] : remedies) {
    SCOPED_TRACE(name);
    window->fromField()->setText("2017-13-45");
    EXPECT_FALSE(window->applyRangeFields());
    EXPECT_EQ(window->statusText(), "From is no UTC time: write YYYY-MM-DD hh:mm:ss");
    remedy();
    EXPECT_EQ(window->statusText(), summary);
    EXPECT_EQ(window->toField()->text(), to);
  }
}

TEST_F(PlotWindowTest, SavesPngAndSvgAtTheChosenSize) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const QString png = folder.filePath("plot.png");
  const QString svg = folder.filePath("plot.SVG");
  ASSERT_TRUE(window->saveImage(png, {640, 360}));
  EXPECT_EQ(window->statusText(), png + " has been written");
  EXPECT_EQ(QImage(png).size(), QSize(640, 360));
  ASSERT_TRUE(window->saveImage(svg, {800, 600}));
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  bool root = false;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("svg"))
      root = xml.attributes().value("viewBox") == QLatin1String("0 0 800 600");
  EXPECT_FALSE(xml.hasError());
  EXPECT_TRUE(root);
  EXPECT_FALSE(window->saveImage(folder.filePath("plot.gif"), {640, 360}));
  EXPECT_FALSE(QFile::exists(folder.filePath("plot.gif")));
}

// The image's name may be one of the plotted logs, by its own name or through
// a symbolic link: the log stays as it was, and the status says why.
TEST_F(PlotWindowTest, AnImageNamedAsOneOfTheLogsLeavesTheLogAsItWas) {
  // A log whose name ends like an image, and a link of an image's name to
  // another log.
  writePass("a.kss", 20, "2017-07-11 08:00:00.000");
  writePass("pass.png", 20, "2017-07-11 09:00:00.000");
  ASSERT_TRUE(QFile::link(folder.filePath("a.kss"), folder.filePath("view.svg")));
  openNames({"a.kss", "pass.png"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const struct {
    const char* image;
    const char* log;
  } cases[] = {{"pass.png", "pass.png"}, {"view.svg", "a.kss"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string before = testsupport::ReadFile(pathOf(c.log));
    const QString image = folder.filePath(c.image);
    EXPECT_FALSE(window->saveImage(image, {640, 360}));
    EXPECT_EQ(window->statusText(), image + " is one of the logs; it was not overwritten");
    EXPECT_EQ(testsupport::ReadFile(pathOf(c.log)), before);
  }
  EXPECT_EQ(QFileInfo(folder.filePath("view.svg")).symLinkTarget(), folder.filePath("a.kss"));
}

// A save that fails on the way (here the process may write no file larger
// than a few bytes) leaves the image saved before as it was.
TEST_F(PlotWindowTest, AFailedSaveLeavesTheEarlierImage) {
  writePass("a.kss", 60, "2017-07-11 08:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const QString png = folder.filePath("plot.png");
  ASSERT_TRUE(window->saveImage(png, {640, 360}));
  const std::string before = testsupport::ReadFile(pathOf("plot.png"));
  ASSERT_GT(before.size(), 1000u);

  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit small = {1000, limit.rlim_max};
  // Over the limit a write fails with EFBIG instead of ending the process.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = window->saveImage(png, {800, 500});
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(window->statusText(), png + " could not be written: " + QString::fromLocal8Bit(std::strerror(EFBIG)));
  EXPECT_EQ(testsupport::ReadFile(pathOf("plot.png")), before);
  EXPECT_EQ(QImage(png).size(), QSize(640, 360));
}

// ---- limit colours of the value boxes ---------------------------------------

TEST_F(PlotWindowTest, ValueBoxesOutOfLimitsTurnYellowOrRedAndTheSelectionStaysVisible) {
  // The generator's battery voltages lie between 7.0 and 8.5 V; one limit
  // table puts the first record's value exactly on a threshold, the other
  // beyond it.
  writePass("a.kss", 5, "2017-07-11 08:00:00.000");
  openNames({"a.kss"});
  const double volt = state.records.at(1).values[kBatteryVolt];
  const double boost = state.records.at(1).values[Form1::kParameterAfterLoad];
  auto limitsText = [](double redLow, double yellowLow) {
    return "Battery Volt = " + std::to_string(redLow) + " " + std::to_string(yellowLow) + " - -\n";
  };
  const QColor plain{255, 255, 255}, selected{255, 255, 192};
  const QColor yellow{255, 204, 0}, red{255, 96, 96};
  auto colour = [this](int index) {
    return form.panel()->valueBox(index)->palette().color(QPalette::Base);
  };
  struct Case {
    std::string limits;
    QColor expected;
  };
  // Decimal texts of the thresholds are read back as the same doubles.
  const std::vector<Case> cases = {
      {"Battery Volt = - " + QString::number(volt, 'g', 17).toStdString() + " - -\n", plain},
      {limitsText(volt - 1, volt + 0.05), yellow},
      {"Battery Volt = " + QString::number(volt, 'g', 17).toStdString() + " - - -\n", plain},
      {limitsText(volt + 0.05, volt + 0.1), red},
      {"", plain}};
  for (const Case& c : cases) {
    form.setLimits(ParseLimits(c.limits).table);
    form.ShowRecord(1);
    EXPECT_EQ(colour(kBatteryVolt), c.expected) << c.limits;
  }
  // The selected parameter out of limits: its colour, and bold text.
  form.setLimits(ParseLimits("Boost3 Volt = " + std::to_string(boost + 1) + " - - -\n").table);
  form.ShowRecord(1);
  EXPECT_EQ(colour(Form1::kParameterAfterLoad), red);
  EXPECT_TRUE(form.panel()->valueBox(Form1::kParameterAfterLoad)->font().bold());
  // Back in limits: the light yellow of the selection again.
  form.setLimits(LimitTable{});
  form.ShowRecord(1);
  EXPECT_EQ(colour(Form1::kParameterAfterLoad), selected);
  EXPECT_FALSE(form.panel()->valueBox(Form1::kParameterAfterLoad)->font().bold());

  // A slot above the count is an empty record; its zeros are not coloured.
  form.setLimits(ParseLimits("Battery Volt = 1 2 - -\n").table);
  form.ShowRecord(1);
  EXPECT_EQ(colour(kBatteryVolt), plain);
  form.ShowRecord(6);
  EXPECT_EQ(colour(kBatteryVolt), plain);
  form.ShowRecord(1);
  EXPECT_EQ(colour(kBatteryVolt), plain);
}

// A panel's limits fill it as bands only where they hold for every trace in
// it; beside a trace of other limits (or none) they are lines, and that
// trace's data keeps its own background.
TEST_F(PlotWindowTest, BandsFillAPanelOnlyWhereAllItsTracesShareTheLimits) {
  writePass("a.kss", 60, "2017-07-11 12:00:00.000");
  openNames({"a.kss"});
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const int boost1 = ParameterCatalogue::findCaption("Boost1 Volt");
  ASSERT_EQ(ParameterCatalogue::unit(boost1), ParameterCatalogue::unit(kBatteryVolt));
  // Red below 100 V: every value of both parameters lies in the red.
  const LimitsReadResult oneOfThem = ParseLimits("Battery Volt = 100 - - -\n");
  const LimitsReadResult both =
      ParseLimits("Battery Volt = 100 - - -\nBoost1 Volt = 100 - - -\n");
  // Pixels of the red band over the white background.
  const auto redBandPixels = [&](const LimitTable& limits, std::vector<int> parameters) {
    PlotRequest request = window->canvas()->request();
    request.limits = &limits;
    request.parameters = std::move(parameters);
    const QImage image =
        QImage::fromData(RenderPlotImage(request, {600, 400}, PlotImageFormat::Png), "PNG");
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 240 && c.green() < 230 && c.green() > 190 &&
            std::abs(c.green() - c.blue()) < 8)
          ++count;
      }
    return count;
  };
  const int panelPixels = 600 * 400 / 4;  // far less than the panel's area
  EXPECT_GT(redBandPixels(oneOfThem.table, {kBatteryVolt}), panelPixels);
  EXPECT_GT(redBandPixels(both.table, {kBatteryVolt, boost1}), panelPixels);
  EXPECT_LT(redBandPixels(oneOfThem.table, {kBatteryVolt, boost1}), 600);
}

// The plot window opens within its screen's free area, and needs no more
// than a 1024 x 768 screen at 100 % offers.
TEST_F(PlotWindowTest, OpensWithinItsScreenAndFitsASmallScreen) {
  PlotWindow* window = plot();
  ASSERT_NE(window, nullptr);
  const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
  EXPECT_LE(least.width(), 1024 - 16) << least.width();
  EXPECT_LE(least.height(), 768 - 48);
  const QRect room = window->screen()->availableGeometry();
  if (least.width() <= room.width() - 16 && least.height() <= room.height() - 48) {
    EXPECT_TRUE(room.contains(window->geometry())) << room.width() << "x" << room.height();
  }
}

// Where the operator put the plot window, it opens the next time, while
// that place still lies on a screen; else it is placed anew on the screen.
TEST_F(PlotWindowTest, OpensWhereTheOperatorPutItWhileThatLiesOnAScreen) {
  PlotWindow* first = plot();
  ASSERT_NE(first, nullptr);
  const QRect room = first->screen()->availableGeometry();
  const QRect chosen(room.left() + 30, room.top() + 40, 640, 480);
  ASSERT_TRUE(room.contains(chosen));
  first->setGeometry(chosen);
  ASSERT_NE(first->geometry(), QRect(QPoint(room.left(), first->y()), QSize(1100, 700)));
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(commands.plot().window(), nullptr);

  PlotWindow* second = plot();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->geometry(), chosen);
  second->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A screen that has gone since: the place is not kept.
  {
    QSettings settings = UserSettings();
    settings.setValue("plot/frame", QRect(room.right() + 2000, room.top(), 640, 480));
  }
  PlotWindow* third = plot();
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(room.contains(third->frameGeometry()));
}

}  // namespace
}  // namespace quorvex
