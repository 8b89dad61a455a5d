// File > "Open Archive…" as the user meets it: an archive file made by the
// archive's own import from a generated log, opened in the real window; the
// records, the range, the store's limit, the archives it refuses, and the
// plot window over the archive.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "analysis/utc_time.h"
#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "archive_records/archive_records.h"
#include "decoder/reception_time.h"
#include "decoder/record_store.h"
#include "outputs/export_path.h"
#include "tests/support/files.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/own_settings.h"
#include "tests/support/ports.h"
#include "tests/support/postgres_server.h"
#include "tests/support/qt_application.h"
#include "tests/support/reception_times.h"
#include "tests/window/open_fixture.h"
#include "window/archive/open_archive_command.h"
#include "window/chart/chart_frame.h"
#include "window/commands/load_loop.h"
#include "window/commands/open_command.h"
#include "window/commands/user_settings.h"
#include "window/live/receive_dialog.h"
#include "window/live/tnc_receiver.h"
#include "window/plot/plot_canvas.h"
#include "window/plot/plot_command.h"
#include "window/plot/plot_window.h"

namespace quorvex {
namespace {

// What the main window shows and holds: every record of the store as text,
// the panel, the navigator, the chart and the status line.
struct WindowContents {
  std::vector<std::string> records;
  QStringList panel;
  QString position;
  int chartRows = 0;
  QString status;
  QString statusTip;
  std::string currentLogPath;
  bool operator==(const WindowContents&) const = default;
};

std::string RecordText(const TelemetryRecord& record) {
  std::string text = FormatReceptionTime(record.rxTime) + "|" + record.addressText + "|" + record.tagText;
  for (const double value : record.values) text += "|" + std::to_string(value);
  return text;
}

class OpenArchiveTest : public testsupport::OpenTest {
 protected:
  OpenArchiveTest() {
    commands.open().setEventInterval(std::chrono::milliseconds(0));
    commands.openArchive().setEventInterval(std::chrono::milliseconds(0));
  }
  ~OpenArchiveTest() override {
    if (PlotWindow* plot = commands.plot().window()) delete plot;
  }

  // A pass of `records` telemetry frames `interval` seconds apart from
  // 2023-05-01 12:00:00 UTC, written as a KISS log; `rxTimes` keeps their
  // reception times.
  std::string writePass(const QString& name, int records, double interval = 10) {
    loggen::PassOptions options;
    options.records = records;
    options.start = "2023-05-01 12:00:00.000";
    options.secondsBetweenFrames = interval;
    const loggen::GeneratedPass pass = loggen::GeneratePassDetailed(options);
    const std::string path = pathOf(name);
    EXPECT_TRUE(loggen::WriteFile(path, pass.bytes)) << path;
    rxTimes = pass.rxTimes;
    return path;
  }
  // Imports the log at `log` into the archive `archive` (a file, created when
  // missing, or a server's URI) with the archive's own import.
  static std::string Import(const std::string& log, const std::string& archive) {
    const auto store = archive::OpenArchiveByName(archive, archive::OpenMode::ReadWriteCreate);
    const archive::FileImport result = archive::ImportFile(*store, log, {});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.badCount, 0u);
    return archive;
  }

  WindowContents contents() const {
    WindowContents seen;
    for (std::int32_t position = 1; position <= state.records.recordCount(); ++position)
      seen.records.push_back(RecordText(state.records.at(position)));
    for (int i = 0; i < kParameterCount; ++i) seen.panel << valueText(i);
    seen.position = positionText();
    seen.chartRows = form.chartFrame()->shownRowCount();
    seen.status = form.statusText();
    seen.statusTip = form.statusLine()->toolTip();
    seen.currentLogPath = state.currentLogPath;
    return seen;
  }
  // The window after Open of `log` alone.
  WindowContents contentsAfterOpenOf(const std::string& log) {
    fileDialog.choose(QFile::decodeName(log.c_str()));
    open();
    return contents();
  }

  // Waits until the plot window has read its archive.
  static bool read(const PlotWindow& plot) {
    return QTest::qWaitFor([&] { return !plot.reading(); }, 20000);
  }

  std::vector<std::string> rxTimes;
};

// A PostgreSQL name for a server on the loopback interface that takes
// connections and never answers; a connection attempt would wait for it far
// longer than any test, unless it is stopped.
std::string SilentServerName(const testsupport::LoopbackListener& listener) {
  return "postgresql://quorvex:Sw0rdf1sh@127.0.0.1:" + std::to_string(listener.port()) +
         "/mission?connect_timeout=600";
}

TEST_F(OpenArchiveTest, theMenuOffersOpenArchiveAfterOpen) {
  QStringList captions;
  for (QAction* action : form.fileMenu()->actions()) captions << action->text().remove('&');
  ASSERT_GE(captions.size(), 2);
  EXPECT_EQ(captions[0], "Open");
  EXPECT_EQ(captions[1], "Open Archive…");
  // Offered when Open is: a reception turns Open off, and Open Archive too.
  form.openAction()->setEnabled(false);
  EXPECT_FALSE(form.openArchiveAction()->isEnabled());
  form.openAction()->setEnabled(true);
  EXPECT_TRUE(form.openArchiveAction()->isEnabled());
}

// The toolkit's dialog, driven as a person would: a name typed and left,
// the summary and the range it shows, a server's password masked in the
// field while the choice keeps the real name.
TEST_F(OpenArchiveTest, theDialogShowsTheArchiveFillsItsRangeAndMasksAPassword) {
  const std::string archive = Import(writePass("pass.kss", 30), pathOf("mission.sqlite"));
  const std::string uri = "postgresql://quorvex:Sw0rdf1sh@db.example/mission";
  archive::ArchiveSummary serverSummary;
  serverSummary.frames = serverSummary.telemetryFrames = 3;
  serverSummary.firstMs = 1682942400000;  // 2023-05-01 12:00:00
  serverSummary.lastMs = 1682942459999;
  std::vector<std::string> described;
  const auto describe = [&](const std::string& name, archive::ArchiveStop*) {
    described.push_back(name);
    return archive::IsPostgresArchiveName(name) ? ArchiveDescription{"", serverSummary}
                                                : DescribeArchive(name);
  };
  struct Seen {
    QString field, summary, from, to;
    bool okEnabled = false;
  };
  // Types `name` into the open dialog, leaves the field twice, notes what the
  // dialog shows, narrows To when given and presses OK when it is offered.
  const auto session = [&](const std::string& name, const QString& to, Seen& seen) {
    QTimer::singleShot(0, &form, [&, name, to] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* field = dialog->findChild<QLineEdit*>("ArchiveName");
      field->setText(QString::fromStdString(name));
      emit field->editingFinished();
      emit field->editingFinished();
      // The summary is read off the window's thread.
      auto* summary = dialog->findChild<QLabel*>("ArchiveSummary");
      EXPECT_TRUE(QTest::qWaitFor([&] { return !summary->text().startsWith("Reading"); }, 20000));
      seen = {field->text(), summary->text(),
              dialog->findChild<QLineEdit*>("ArchiveFrom")->text(),
              dialog->findChild<QLineEdit*>("ArchiveTo")->text(),
              dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled()};
      if (!to.isEmpty()) dialog->findChild<QLineEdit*>("ArchiveTo")->setText(to);
      if (seen.okEnabled)
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      else
        dialog->reject();
    });
    QtArchiveDialog dialog;
    return dialog.askForArchive(&form, {}, describe);
  };

  Seen seen;
  ArchiveChoice choice = session(archive, "2023-05-01 12:02:00", seen);
  EXPECT_EQ(described, std::vector<std::string>{archive}) << "read once";
  EXPECT_TRUE(seen.okEnabled);
  EXPECT_TRUE(seen.summary.startsWith("30 frames, 30 telemetry\nfirst 2023-05-01 12:00:00"))
      << seen.summary.toStdString();
  EXPECT_EQ(seen.from.toStdString(), rxTimes.front().substr(0, 19));
  EXPECT_EQ(seen.to.toStdString(), rxTimes.back().substr(0, 19));
  ASSERT_TRUE(choice.confirmed);
  EXPECT_EQ(choice.name, archive);
  EXPECT_EQ(choice.from, seen.from);
  EXPECT_EQ(choice.to, "2023-05-01 12:02:00");

  described.clear();
  choice = session(uri, {}, seen);
  EXPECT_EQ(described, std::vector<std::string>{uri}) << "read once, by its real name";
  EXPECT_EQ(seen.field.toStdString(), archive::MaskedArchiveName(uri));
  EXPECT_FALSE(seen.field.contains("Sw0rdf1sh"));
  EXPECT_EQ(seen.from, "2023-05-01 12:00:00");
  EXPECT_EQ(seen.to, "2023-05-01 12:00:59");
  ASSERT_TRUE(choice.confirmed);
  EXPECT_EQ(choice.name, uri);

  // A file that is no archive: the reason shows and OK is not offered.
  choice = session(pathOf("pass.kss"), {}, seen);
  EXPECT_FALSE(seen.okEnabled);
  EXPECT_TRUE(seen.summary.contains("not an archive")) << seen.summary.toStdString();
  EXPECT_FALSE(choice.confirmed);
}

// A reason of several lines that the archive cannot be read shows whole:
// the dialog grows with it, and the label's tooltip holds it too.
TEST_F(OpenArchiveTest, theDialogGrowsWithAnErrorOfSeveralLines) {
  const std::string error =
      "Cannot read the archive postgresql://quorvex:***@db.ground-station.example/mission: cannot "
      "connect to the archive's server: connection to server at \"db.ground-station.example\" "
      "(192.0.2.17), port 5432 failed: timeout expired; is the server running on that host and "
      "accepting TCP/IP connections?";
  const auto describe = [&](const std::string&, archive::ArchiveStop*) {
    return ArchiveDescription{error, {}};
  };
  int labelHeight = 0;
  int neededHeight = 0;
  int lineHeight = 0;
  QString tooltip;
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("ArchiveName");
    field->setText("postgresql://quorvex@db.ground-station.example/mission");
    emit field->editingFinished();
    auto* summary = dialog->findChild<QLabel*>("ArchiveSummary");
    EXPECT_TRUE(QTest::qWaitFor([&] { return summary->text().startsWith("Cannot"); }, 20000));
    QCoreApplication::processEvents();
    labelHeight = summary->height();
    neededHeight = summary->heightForWidth(summary->width());
    lineHeight = summary->fontMetrics().height();
    tooltip = summary->toolTip();
    dialog->reject();
  });
  QtArchiveDialog dialog;
  EXPECT_FALSE(dialog.askForArchive(&form, {}, describe).confirmed);
  EXPECT_GE(neededHeight, 3 * lineHeight) << "the error takes three lines or more";
  EXPECT_GE(labelHeight, neededHeight);
  EXPECT_EQ(tooltip.toStdString(), error);
}

// The archive and range confirmed last open the next Open Archive, also
// after a restart: the toolkit's dialog shows them, reads the archive's
// summary and keeps the range. A name that holds a password is not kept.
TEST_F(OpenArchiveTest, theLastArchiveAndRangeAreRememberedButNoPassword) {
  const std::string archive = Import(writePass("pass.kss", 30), pathOf("mission.sqlite"));
  EXPECT_TRUE(LastArchiveChoice().name.empty()) << "nothing before the first";
  archiveDialog.choose(archive, "2023-05-01 12:01:00", "");
  openArchive();
  archiveDialog.choose(archive);
  openArchive();
  ASSERT_EQ(archiveDialog.offered.size(), 2u);
  EXPECT_EQ(archiveDialog.offered[1].name, archive);
  EXPECT_EQ(archiveDialog.offered[1].from, "2023-05-01 12:01:00");
  EXPECT_EQ(archiveDialog.offered[1].to, "");

  // The next run's dialog, as a person meets it.
  RememberArchiveChoice({true, archive, "2023-05-01 12:00:30", "2023-05-01 12:01:00"});
  struct Seen {
    QString field, from, to;
    bool okEnabled = false;
  } seen;
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* summary = dialog->findChild<QLabel*>("ArchiveSummary");
    EXPECT_TRUE(QTest::qWaitFor([&] { return summary->text().startsWith("30 frames"); }, 20000))
        << summary->text().toStdString();
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    seen = {dialog->findChild<QLineEdit*>("ArchiveName")->text(),
            dialog->findChild<QLineEdit*>("ArchiveFrom")->text(),
            dialog->findChild<QLineEdit*>("ArchiveTo")->text(), ok->isEnabled()};
    if (seen.okEnabled)
      ok->click();
    else
      dialog->reject();
  });
  QtArchiveDialog dialog;
  const ArchiveChoice choice = dialog.askForArchive(
      &form, LastArchiveChoice(), [](const std::string& name, archive::ArchiveStop* stop) {
        return DescribeArchive(name, stop);
      });
  EXPECT_EQ(seen.field.toStdString(), archive);
  EXPECT_EQ(seen.from, "2023-05-01 12:00:30");
  EXPECT_EQ(seen.to, "2023-05-01 12:01:00");
  EXPECT_TRUE(seen.okEnabled);
  EXPECT_TRUE(choice.confirmed);
  EXPECT_EQ(choice.name, archive);
  EXPECT_EQ(choice.from, "2023-05-01 12:00:30");

  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {"postgresql://quorvex@db.example/mission", true},
      {"postgresql://quorvex:Sw0rdf1sh@db.example/mission", false},
      {"postgresql://db.example/mission?password=Sw0rdf1sh", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RememberArchiveChoice({true, archive, "2023-05-01 12:00:30", ""});
    RememberArchiveChoice({true, c.name, "2023-05-01 12:00:00", "2023-05-01 12:01:00"});
    const ArchiveChoice last = LastArchiveChoice();
    EXPECT_EQ(last.name, c.kept ? c.name : "");
    EXPECT_EQ(last.from, c.kept ? "2023-05-01 12:00:00" : "");
    QSettings settings = UserSettings();
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << settings.fileName().toStdString();
    EXPECT_FALSE(file.readAll().contains("Sw0rdf1sh"));
  }
}

// The CSV export after Open Archive goes beside the archive, and holds what
// the export after Open of the log held.
TEST_F(OpenArchiveTest, theCsvExportOfAnArchiveIsThatOfItsLog) {
  const std::string log = writePass("pass.kss", 25);
  const std::string archive = Import(log, pathOf("mission.sqlite"));
  const std::string archiveBefore = testsupport::ReadFile(archive);
  contentsAfterOpenOf(log);
  form.writeCsvAction()->trigger();
  const std::string fromLog = testsupport::ReadFile(ExportPath(log, ".csv"));
  ASSERT_FALSE(fromLog.empty());

  archiveDialog.choose(archive);
  openArchive();
  form.writeCsvAction()->trigger();
  EXPECT_EQ(testsupport::ReadFile(ExportPath(archive, ".csv")), fromLog);
  EXPECT_EQ(testsupport::ReadFile(archive), archiveBefore);
}

// A load of logs asked for while an archive loads is not taken, nor is a
// second Open Archive, nor a reception, which would empty the store: the
// store fills from one load at a time.
TEST_F(OpenArchiveTest, noSecondLoadStartsWhileAnArchiveLoads) {
  testsupport::KeepSettingsIn(pathOf(""));
  struct : ReceiveDialog {
    std::optional<ReceiveChoice> ask(QWidget*, const ReceiveChoice&) override {
      ++asked;
      return std::nullopt;
    }
    int asked = 0;
  } receiveDialog;
  commands.receiver().setDialog(&receiveDialog);
  const std::string archive = Import(writePass("pass.kss", 200), pathOf("mission.sqlite"));
  writePass("other.kss", 3);
  archiveDialog.choose(archive);
  archiveDialog.choose(archive, "2023-05-01 12:00:00", "2023-05-01 12:00:10");
  fileDialog.choose(QFile::decodeName(pathOf("other.kss").c_str()));
  QTimer intruder;
  bool tried = false;
  QObject::connect(&intruder, &QTimer::timeout, &form, [&] {
    if (tried || state.records.recordCount() == 0) return;
    tried = true;
    open();
    openArchive();
    emit form.logsDropped({pathOf("other.kss")});  // a drop on the window
    form.receiveAction()->trigger();
  });
  intruder.start(0);
  openArchive();
  intruder.stop();
  commands.receiver().setDialog(nullptr);
  ASSERT_TRUE(tried);
  EXPECT_EQ(fileDialog.uses, 0);
  EXPECT_EQ(archiveDialog.uses, 1);
  EXPECT_EQ(receiveDialog.asked, 0);
  EXPECT_EQ(state.records.recordCount(), 200);
  EXPECT_EQ(state.currentLogPath, archive);
}

// The records of an archive are those of the log it was imported from, as
// the window shows them after Open of that log.
TEST_F(OpenArchiveTest, anArchiveLoadsTheSameRecordsAsOpenOfItsLog) {
  const std::string log = writePass("pass.kss", 57);
  const std::string archive = Import(log, pathOf("mission.sqlite"));
  WindowContents expected = contentsAfterOpenOf(log);
  ASSERT_EQ(expected.records.size(), 57u);

  // Another log first, so that every part of the window has to change.
  contentsAfterOpenOf(writePass("other.kss", 5));
  archiveDialog.choose(archive);
  openArchive();

  ASSERT_EQ(archiveDialog.uses, 1);
  ASSERT_EQ(archiveDialog.described.size(), 1u);
  EXPECT_EQ(archiveDialog.described[0].error, "");
  EXPECT_EQ(archiveDialog.described[0].summary.telemetryFrames, 57u);
  EXPECT_TRUE(messageBox.shown.empty());
  // The status line and the exports name the archive where they named the log.
  expected.status = expected.statusTip = QString::fromStdString(archive);
  expected.currentLogPath = archive;
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(state.selectedParameter, Form1::kParameterAfterLoad);
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(OpenArchiveTest, aRangeOfTimesLimitsTheRecords) {
  const std::string log = writePass("pass.kss", 60);  // 12:00:00 to 12:09:50
  const std::string archive = Import(log, pathOf("mission.sqlite"));
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"2023-05-01 12:01:00", "2023-05-01 12:02:00"},  // both ends included
      {"2023-05-01 12:08:05", ""},                     // to the archive's end
      {"", "2023-05-01 12:00:30"},                     // from its start
      {"2023-05-01T12:03:00Z", "2023-05-01 12:03:00.000"},
      {"2023-05-02 00:00:00", ""},  // after the last record: none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    // The records of the generator's times within the range.
    const double from = *c.from ? *ParseUtcText(c.from) : -1e300;
    // A time without a fraction takes in its whole second.
    const double to = !*c.to                             ? 1e300
                      : std::string(c.to).find('.') != std::string::npos ? *ParseUtcText(c.to)
                                                         : *ParseUtcText(c.to) + 0.999;
    std::vector<std::string> inRange;
    for (const std::string& time : rxTimes) {
      const double t = ReceptionSeconds(testsupport::TimeOf(time)).value_or(-1);
      if (t >= from && t <= to) inRange.push_back(time);
    }
    archiveDialog.choose(archive, c.from, c.to);
    openArchive();
    ASSERT_EQ(state.records.recordCount(), static_cast<std::int32_t>(inRange.size()));
    for (std::size_t n = 0; n < inRange.size(); ++n)
      EXPECT_EQ(state.records.at(static_cast<std::int32_t>(n + 1)).rxTime, inRange[n]);
    EXPECT_EQ(positionText(), QString("#1 / %1").arg(inRange.size()));
    EXPECT_EQ(form.chartFrame()->shownRowCount(), static_cast<int>(inRange.size()));
  }
  // The dialog's own range is the archive's whole one: every record.
  archiveDialog.choose(archive);
  openArchive();
  EXPECT_EQ(state.records.recordCount(), 60);
  EXPECT_TRUE(messageBox.shown.empty());
}

// The dialog's fields take every form the command line takes, a date alone
// and offsets from UTC among them, for the same records as the plain form.
TEST_F(OpenArchiveTest, theFieldsTakeTheFormsOfTheCommandLine) {
  const std::string archive = Import(writePass("pass.kss", 60), pathOf("mission.sqlite"));
  const struct {
    const char* from;
    const char* to;
    const char* plainFrom;
    const char* plainTo;
  } cases[] = {
      {"2023-05-01", "2023-05-01T14:03+02:00", "2023-05-01 00:00:00", "2023-05-01 12:03:00"},
      {"2023-05-01 07:05:30-05:00", "2023-05-01 12:07:10.5Z", "2023-05-01 12:05:30",
       "2023-05-01 12:07:10.500"},
      {"2023-05-01T12:04:10+0000", "2023-05-02 UTC", "2023-05-01 12:04:10",
       "2023-05-02 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    archiveDialog.choose(archive, c.plainFrom, c.plainTo);
    openArchive();
    std::vector<std::string> plain;
    for (std::int32_t n = 1; n <= state.records.recordCount(); ++n)
      plain.push_back(FormatReceptionTime(state.records.at(n).rxTime));
    ASSERT_GT(plain.size(), 0u);
    ASSERT_LT(plain.size(), 60u);  // the range cuts the pass
    archiveDialog.choose(archive, c.from, c.to);
    openArchive();
    EXPECT_TRUE(messageBox.shown.empty());
    std::vector<std::string> typed;
    for (std::int32_t n = 1; n <= state.records.recordCount(); ++n)
      typed.push_back(FormatReceptionTime(state.records.at(n).rxTime));
    EXPECT_EQ(typed, plain);
  }
}

// Beyond its 10,000 records the store takes no more, and the status line
// says how many frames were left out, in the words a log set gets.
TEST_F(OpenArchiveTest, moreRecordsThanTheStoreHoldsFollowTheStoresRuleAsLogsDo) {
  const std::string log = writePass("long.kss", kRecordCapacity + 37, 1);
  const std::string archive = Import(log, pathOf("long.sqlite"));
  WindowContents expected = contentsAfterOpenOf(log);
  ASSERT_EQ(expected.records.size(), static_cast<std::size_t>(kRecordCapacity));
  ASSERT_EQ(expected.status.toStdString(), StoreFullStatusText(log, 37));

  archiveDialog.choose(archive);
  openArchive();
  expected.status = QString::fromStdString(StoreFullStatusText(archive, 37));
  expected.statusTip = expected.status + "\n" + QString::fromStdString(SkippedFramesText(0, 37));
  expected.currentLogPath = archive;
  EXPECT_EQ(contents(), expected);
}

// An archive the command cannot read leaves the window as it was and says
// why in a message box.
TEST_F(OpenArchiveTest, anArchiveThatCannotBeOpenedLeavesTheWindowAsItWas) {
  const std::string log = writePass("pass.kss", 12);
  const std::string good = Import(log, pathOf("good.sqlite"));
  const std::string newer = Import(log, pathOf("newer.sqlite"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string fifo = pathOf("pipe.sqlite");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string name;
    QString from;
    QString to;
    const char* says;
  } cases[] = {
      {"a log, not an archive", log, {}, {}, "not an archive"},
      {"a newer schema", newer, {}, {}, "written by a newer program"},
      {"a missing file", pathOf("missing.sqlite"), {}, {}, "No such file or directory"},
      {"a FIFO", fifo, {}, {}, archive::kNotAnArchiveFileError},
      {"a folder", QFile::encodeName(folder.path()).toStdString(), {}, {}, "Is a directory"},
      {"a device", "/dev/zero", {}, {}, archive::kNotAnArchiveFileError},
      {"a NUL in the name", good + std::string(1, '\0') + "x", {}, {}, "NUL character"},
      {"a From that is no time", good, "12:00", "",
       "From is no UTC time: write YYYY-MM-DD hh:mm:ss"},
      {"a To that is no time", good, "", "2023-05-01+02:00", "To is no UTC time"},
      {"a range that ends before it starts", good, "2023-05-01 13:00:00",
       "2023-05-01 12:00:00", "From lies after To"},
  };
  const WindowContents before = contentsAfterOpenOf(writePass("shown.kss", 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    messageBox.shown.clear();
    archiveDialog.answers.push_back({true, c.name, c.from, c.to});
    openArchive();
    ASSERT_EQ(messageBox.shown.size(), 1u);
    EXPECT_TRUE(messageBox.shown[0].text.contains(c.says)) << messageBox.shown[0].text.toStdString();
    EXPECT_EQ(contents(), before);
  }
  // A dialog cancelled changes nothing and says nothing.
  messageBox.shown.clear();
  archiveDialog.answers.push_back({false, good, {}, {}});
  openArchive();
  EXPECT_TRUE(messageBox.shown.empty());
  EXPECT_EQ(contents(), before);
}

// The password of a server's archive shows nowhere, neither when the server
// cannot be reached nor in the window afterwards.
TEST_F(OpenArchiveTest, aServersArchiveIsNamedWithItsPasswordMasked) {
  const testsupport::RefusingPort refusing;
  const std::string unreachable =
      "postgresql://quorvex:Sw0rdf1sh@127.0.0.1:" + std::to_string(refusing.port()) +
      "/mission?connect_timeout=5";
  const WindowContents before = contentsAfterOpenOf(writePass("shown.kss", 7));
  archiveDialog.choose(unreachable);
  openArchive();
  ASSERT_EQ(messageBox.shown.size(), 1u);
  EXPECT_FALSE(messageBox.shown[0].text.contains("Sw0rdf1sh")) << messageBox.shown[0].text.toStdString();
  EXPECT_TRUE(messageBox.shown[0].text.contains("quorvex:***@127.0.0.1"));
  ASSERT_EQ(archiveDialog.described.size(), 1u);
  EXPECT_EQ(archiveDialog.described[0].error.find("Sw0rdf1sh"), std::string::npos);
  EXPECT_EQ(contents(), before);

  archivetest::PostgresServer server(archivetest::PostgresServer::kShared);
  if (!server.ready()) GTEST_SKIP() << server.error();
  const std::string log = writePass("pass.kss", 40);
  const std::string uri = Import(log, server.newDatabase("mission"));
  WindowContents expected = contentsAfterOpenOf(log);

  archiveDialog.choose(uri);
  openArchive();
  const QString masked = QString::fromStdString(archive::MaskedArchiveName(uri));
  ASSERT_FALSE(masked.contains(archivetest::PostgresServer::kPassword));
  expected.status = expected.statusTip = masked;
  // A server's archive has no folder for the exports to write into.
  expected.currentLogPath = "";
  EXPECT_EQ(contents(), expected);

  // A wrong password: the message masks it too, and the window stays.
  messageBox.shown.clear();
  archiveDialog.choose(server.uri("mission", "Wr0ngPassw0rd"));
  openArchive();
  ASSERT_EQ(messageBox.shown.size(), 1u);
  EXPECT_FALSE(messageBox.shown[0].text.contains("Wr0ngPassw0rd"));
  EXPECT_EQ(contents(), expected);
}

// The window answers while an archive loads: a cancel then keeps what was
// loaded and says so.
TEST_F(OpenArchiveTest, aCancelledLoadKeepsWhatWasLoadedAndSaysSo) {
  const std::string archive = Import(writePass("pass.kss", 300), pathOf("mission.sqlite"));
  archiveDialog.choose(archive);
  // The events the load lets run bring the cancel once records arrived.
  QTimer canceller;
  int cancels = 0;
  QObject::connect(&canceller, &QTimer::timeout, &form, [&] {
    if (state.records.recordCount() == 0 || cancels > 0) return;
    ++cancels;
    commands.openArchive().cancel();
  });
  canceller.start(0);
  openArchive();
  canceller.stop();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(commands.openArchive().running());
  EXPECT_GT(state.records.recordCount(), 0);
  EXPECT_LT(state.records.recordCount(), 300);
  EXPECT_TRUE(form.statusText().startsWith("Loading cancelled: ")) << form.statusText().toStdString();
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

// At the window's own interval, the progress moves with each batch of frames
// the reading hands over, by the range's time read, and reaches the end.
TEST_F(OpenArchiveTest, theProgressRisesWithTheFramesReadToTheEnd) {
  const std::string archive = Import(writePass("pass.kss", 6000, 1), pathOf("mission.sqlite"));
  commands.openArchive().setEventInterval(LoadLoop::kEventInterval);
  std::vector<int> values;
  QObject::connect(form.loadProgress(), &QProgressBar::valueChanged, &form,
                   [&](int value) { values.push_back(value); });
  archiveDialog.choose(archive);
  openArchive();
  EXPECT_EQ(state.records.recordCount(), 6000);
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 100);
  // 6000 frames come in batches of 1024: the bar moves with each.
  EXPECT_GE(std::count_if(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }), 4);
}

// Cancel ends an archive's load at once: no record is loaded after it, and
// the status line counts those the store holds.
TEST_F(OpenArchiveTest, aCancelStopsTheLoadAtOnce) {
  const std::string archive = Import(writePass("pass.kss", 3000, 1), pathOf("mission.sqlite"));
  form.show();
  std::int32_t recordsAtCancel = -1;
  QObject::connect(form.loadProgress(), &QProgressBar::valueChanged, &form, [&](int value) {
    if (value < 10 || recordsAtCancel >= 0) return;
    recordsAtCancel = state.records.recordCount();
    form.cancelLoadButton()->click();
  });
  archiveDialog.choose(archive);
  openArchive();
  ASSERT_GT(recordsAtCancel, 0);
  EXPECT_LT(recordsAtCancel, 3000);
  EXPECT_EQ(state.records.recordCount(), recordsAtCancel);
  EXPECT_EQ(
      form.statusText().toStdString(),
      "Loading cancelled: " + std::to_string(recordsAtCancel) + " records of the archive read");
  EXPECT_EQ(positionText(), QString("#1 / %1").arg(recordsAtCancel));
  EXPECT_FALSE(form.loadProgress()->isVisible());
  EXPECT_FALSE(commands.openArchive().running());
}

// The user closes the main window while an archive loads: the load ends at
// once, its reading let go, and the program's event loop returns.
TEST_F(OpenArchiveTest, closingTheWindowWhileAnArchiveLoadsEndsTheLoadAndTheProgram) {
  const std::string archive = Import(writePass("pass.kss", 3000, 1), pathOf("mission.sqlite"));
  form.show();
  std::int32_t recordsAtClose = -1;
  QObject::connect(form.loadProgress(), &QProgressBar::valueChanged, &form, [&](int value) {
    if (value < 10 || recordsAtClose >= 0) return;
    recordsAtClose = state.records.recordCount();
    form.close();
  });
  archiveDialog.choose(archive);
  QTimer::singleShot(0, &form, [this] { openArchive(); });
  // Should the program not end, the test does after a while, and fails.
  EXPECT_TRUE(testsupport::ExecUntilQuit());
  ASSERT_GT(recordsAtClose, 0);
  EXPECT_FALSE(commands.openArchive().running());
  EXPECT_EQ(state.records.recordCount(), recordsAtClose);
  EXPECT_EQ(
      form.statusText().toStdString(),
      "Loading cancelled: " + std::to_string(recordsAtClose) + " records of the archive read");
  QCoreApplication::processEvents();
  EXPECT_EQ(state.records.recordCount(), recordsAtClose);
}

// File > Plot… after Open Archive plots every record of the archive, beyond
// the store's 10,000, and an open plot follows the next Open Archive.
TEST_F(OpenArchiveTest, thePlotWindowHoldsTheArchivesRecords) {
  const std::string small = Import(writePass("small.kss", 20), pathOf("small.sqlite"));
  const std::string log = writePass("long.kss", kRecordCapacity + 50, 1);
  const std::string archive = Import(log, pathOf("long.sqlite"));

  archiveDialog.choose(small);
  openArchive();
  form.plotAction()->trigger();
  PlotWindow* plot = commands.plot().window();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(read(*plot));
  EXPECT_EQ(plot->columns().size(), 20u);

  archiveDialog.choose(archive);
  openArchive();
  ASSERT_EQ(state.records.recordCount(), kRecordCapacity);
  ASSERT_TRUE(read(*plot));
  ASSERT_EQ(plot->columns().size(), static_cast<std::size_t>(kRecordCapacity + 50));
  EXPECT_EQ(plot->statusText(),
            QString("%1 records from the archive %2").arg(kRecordCapacity + 50).arg(
                QString::fromStdString(archive)));
  // The same records as a plot of the log.
  std::vector<double> times;
  for (const std::string& time : rxTimes) times.push_back(ReceptionSeconds(testsupport::TimeOf(time)).value_or(-1));
  EXPECT_EQ(plot->columns().times(), times);
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t0, times.front());
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t1, times.back());
  // A click in the plot on a record the store holds shows it.
  EXPECT_TRUE(commands.plot().showRecord(5000));
  EXPECT_EQ(positionText(), QString("#5000 / %1").arg(kRecordCapacity));

  // An image is never written over the archive.
  EXPECT_FALSE(plot->saveImage(QFile::decodeName(archive.c_str()), {320, 200}));

  // A range: the plot shows that range.
  archiveDialog.choose(archive, "2023-05-01 12:10:00", "2023-05-01 12:20:00");
  openArchive();
  ASSERT_TRUE(read(*plot));
  const double from = *ParseUtcText("2023-05-01 12:10:00");
  const double to = *ParseUtcText("2023-05-01 12:20:00") + 0.999;  // the whole last second
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t0, from);
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t1, to);
  const auto inRange = std::count_if(times.begin(), times.end(),
                                     [&](double t) { return t >= from && t <= to; });
  ASSERT_GT(inRange, 0);
  EXPECT_EQ(plot->columns().upperBound(to) - plot->columns().lowerBound(from),
            static_cast<std::size_t>(inRange));

  // A parameter checked now is read from the archive again, for the same
  // records; the range shown stays.
  ASSERT_FALSE(plot->columns().holds(3));
  const std::size_t records = plot->columns().size();
  plot->parameterList()->item(3)->setCheckState(Qt::Checked);
  ASSERT_TRUE(read(*plot));
  ASSERT_TRUE(plot->columns().holds(3));
  EXPECT_EQ(plot->columns().size(), records);
  PlotColumns alone(PlotParametersOf(std::vector<int>{3}));
  ASSERT_EQ(LoadArchivePlotColumns(archive, from, to, alone), "");
  EXPECT_EQ(plot->columns().values(3), alone.values(3));
  EXPECT_EQ(plot->columns().times(), alone.times());
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t0, from);
  EXPECT_DOUBLE_EQ(plot->canvas()->request().t1, to);
  EXPECT_EQ(plot->statusText(), QString("%1 records from the archive %2").arg(records).arg(
                                    QString::fromStdString(archive)));

  // The reads (the dialog's summaries, the ranges, the plot's columns) leave
  // the archives' folder as they found it once their connections have gone.
  const auto leftBehind = [this] {
    return QDir(folder.path()).entryList({"*-wal", "*-shm"}, QDir::Files | QDir::Hidden);
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return leftBehind().isEmpty(); }, 20000))
      << leftBehind().join(' ').toStdString();
}

// A whole archive's plot shows where its records are: frames of another kind
// a month before and after a pass widen the archive's range, not the plot's,
// whether the range is the one the dialog fills in or left open.
TEST_F(OpenArchiveTest, aWholeArchivesPlotSpansItsRecordsNotTheArchivesRange) {
  const std::string archive = Import(writePass("pass.kss", 20), pathOf("mission.sqlite"));
  {
    const auto store = archive::OpenArchiveByName(archive, archive::OpenMode::ReadWriteCreate);
    const std::vector<std::uint8_t> other(30, 0x41);
    for (const std::int64_t ms : {std::int64_t{1680307200000}, std::int64_t{1685577600000}})
      store->add({other, "XX0XX", ms, "other.txt", 0}, 0);  // 2023-04-01, 2023-06-01
    store->commit();
  }
  form.plotAction()->trigger();
  PlotWindow* plot = commands.plot().window();
  ASSERT_NE(plot, nullptr);
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open range" : "the dialog's whole range");
    if (open)
      archiveDialog.choose(archive, "", "");
    else
      archiveDialog.choose(archive);
    openArchive();
    ASSERT_TRUE(read(*plot));
    ASSERT_EQ(archiveDialog.described.back().summary.firstMs, 1680307200000);
    const std::vector<double>& times = plot->columns().times();
    ASSERT_EQ(times.size(), 20u);
    EXPECT_DOUBLE_EQ(plot->canvas()->request().t0, times.front());
    EXPECT_DOUBLE_EQ(plot->canvas()->request().t1, times.back());
  }
}

// ---- a server that takes connections and never answers --------------------

// The dialog reads the summary off the window's thread: its events run while
// the server is asked, and Cancel closes it at once, the server still silent;
// the reading is stopped with it and lets its connection go.
TEST_F(OpenArchiveTest, theDialogAnswersAndCancelsWhileAServerKeepsSilent) {
  testsupport::LoopbackListener listener;
  testsupport::SilentPeer server(listener);
  const std::string name = SilentServerName(listener);
  // The reading owns what it says: it might end after the test.
  struct Said {
    std::mutex mutex;
    std::optional<std::string> error;
  };
  const auto said = std::make_shared<Said>();
  const auto describe = [said](const std::string& archiveName, archive::ArchiveStop* stop) {
    ArchiveDescription description = DescribeArchive(archiveName, stop);
    const std::lock_guard lock(said->mutex);
    said->error = description.error;
    return description;
  };
  int ticks = 0;
  QString shownWhileReading;
  bool okWhileReading = true;
  QTimer::singleShot(0, &form, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("ArchiveName");
    field->setText(QString::fromStdString(name));
    emit field->editingFinished();
    // A timer of the window fires while the server is asked.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3 && server.asked(); }, 20000));
    shownWhileReading = dialog->findChild<QLabel*>("ArchiveSummary")->text();
    okWhileReading = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  QtArchiveDialog dialog;
  const ArchiveChoice choice = dialog.askForArchive(&form, {}, describe);
  EXPECT_GE(ticks, 3);
  // The server never answered: the reading ends because it was stopped.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed(); }, 20000))
      << "the reading still holds its connection";
  std::optional<std::string> error;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const std::lock_guard lock(said->mutex);
        error = said->error;
        return error.has_value();
      },
      20000));
  EXPECT_EQ(error.value_or(""), "Cannot read the archive postgresql://quorvex:***@127.0.0.1:" +
                                    std::to_string(listener.port()) +
                                    "/mission?connect_timeout=600: stopped while waiting for "
                                    "the archive's server");
  EXPECT_TRUE(shownWhileReading.startsWith("Reading postgresql://quorvex:***@127.0.0.1"))
      << shownWhileReading.toStdString();
  EXPECT_FALSE(okWhileReading);
  EXPECT_FALSE(choice.confirmed);
}

// The command opens the archive off the window's thread: the window's events
// run while the server is asked, its Cancel is offered and acts at once, and
// the window stays as it was.
TEST_F(OpenArchiveTest, aServerThatNeverAnswersHoldsNeitherTheWindowNorCancel) {
  testsupport::LoopbackListener listener;
  testsupport::SilentPeer server(listener);
  const WindowContents before = contentsAfterOpenOf(writePass("shown.kss", 7));
  testsupport::FakeArchiveDialog::Answer answer{true, SilentServerName(listener), "", ""};
  answer.describe = false;
  archiveDialog.answers.push_back(answer);
  auto* cancel = form.findChild<QPushButton*>("CancelLoad");
  ASSERT_NE(cancel, nullptr);
  int ticks = 0;
  bool cancelled = false;
  bool runningSeen = false;
  bool cancelOffered = false;
  WindowContents during;
  QTimer ticker;
  QElapsedTimer waited;
  waited.start();
  bool askedSeen = false;
  QObject::connect(&ticker, &QTimer::timeout, &form, [&] {
    // Cancelled while the reading waits for the server's answer.
    if (++ticks < 3 || cancelled) return;
    askedSeen = server.asked();
    if (!askedSeen && waited.elapsed() < 20000) return;
    cancelled = true;
    runningSeen = commands.openArchive().running();
    cancelOffered = !cancel->isHidden();
    during = contents();
    cancel->click();
  });
  ticker.start(0);
  openArchive();
  ticker.stop();
  ASSERT_GE(ticks, 3) << "the window's events did not run while the archive opened";
  EXPECT_TRUE(askedSeen) << "the server was never asked";
  EXPECT_TRUE(runningSeen);
  EXPECT_TRUE(cancelOffered);
  EXPECT_EQ(during, before);
  EXPECT_FALSE(commands.openArchive().running());
  EXPECT_TRUE(messageBox.shown.empty());
  WindowContents after = contents();
  EXPECT_EQ(after.status, "Loading cancelled: the archive was not opened");
  EXPECT_FALSE(after.statusTip.contains("Sw0rdf1sh"));
  after.status = before.status;
  after.statusTip = before.statusTip;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(cancel->isHidden());
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
  // The reading let go ends at once and closes its connection.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed(); }, 20000))
      << "the reading still holds its connection";

  // The next Open Archive works as ever, the silent server's load let go.
  const std::string archive = Import(writePass("pass.kss", 12), pathOf("mission.sqlite"));
  archiveDialog.choose(archive);
  openArchive();
  EXPECT_EQ(state.records.recordCount(), 12);
  EXPECT_EQ(form.statusText().toStdString(), archive);
}

// A plot whose archive cannot be read keeps what it showed and says why, the
// whole text on its status line; a server that never answers holds neither
// the plot window nor its closing.
TEST_F(OpenArchiveTest, aPlotThatCannotReadItsArchiveStaysAsItWas) {
  const std::string archive = Import(writePass("pass.kss", 20), pathOf("mission.sqlite"));
  archiveDialog.choose(archive);
  openArchive();
  form.plotAction()->trigger();
  PlotWindow* plot = commands.plot().window();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(read(*plot));
  const std::vector<double> times = plot->columns().times();
  ASSERT_EQ(times.size(), 20u);
  const PlotRequest shown = plot->canvas()->request();

  // Plot… again, the archive gone since.
  ASSERT_EQ(std::rename(archive.c_str(), (archive + ".moved").c_str()), 0);
  form.plotAction()->trigger();
  ASSERT_TRUE(read(*plot));
  EXPECT_EQ(plot->columns().times(), times);
  EXPECT_EQ(plot->canvas()->request().t0, shown.t0);
  EXPECT_EQ(plot->canvas()->request().t1, shown.t1);
  const QString says = QString::fromStdString("The plot is as it was: cannot open the archive " +
                                              archive + ": No such file or directory");
  EXPECT_EQ(plot->statusText(), says);
  auto* status = plot->findChild<QLabel*>("status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->toolTip(), says);
  // The window at its narrowest: the text wraps, whole, within the line.
  plot->resize(plot->minimumSizeHint().width(), plot->height());
  plot->layout()->activate();
  const QRect room = status->contentsRect();
  ASSERT_GT(status->fontMetrics().horizontalAdvance(says), room.width());
  EXPECT_LE(status->fontMetrics().boundingRect(room, Qt::TextWordWrap, says).height(), room.height());

  // A server that never answers, as the main window's archive, and Plot…
  // again: the plot window answers meanwhile.
  testsupport::LoopbackListener listener;
  testsupport::SilentPeer server(listener);
  commands.plot().followArchive(SilentServerName(listener), {});
  form.plotAction()->trigger();
  EXPECT_TRUE(plot->reading());
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &form, [&] { ++ticks; });
  ticker.start(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3 && server.asked(); }, 20000));
  EXPECT_TRUE(plot->reading());
  EXPECT_EQ(plot->columns().times(), times);
  EXPECT_TRUE(plot->statusText().startsWith("Reading postgresql://quorvex:***@127.0.0.1"))
      << plot->statusText().toStdString();
  // Closed while it reads, the window goes at once, and its reading with
  // the connection.
  plot->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return commands.plot().window() == nullptr; }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed(); }, 20000))
      << "the reading still holds its connection";
}

}  // namespace
}  // namespace quorvex
