// The window's live reception against a small in-process TNC, under the
// offscreen platform.

#include "tests/support/reception_times.h"
#include "window/live/tnc_receiver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <filesystem>

#include <sqlite3.h>

#include "archive/store/archive_store.h"
#include "decoder/log_reader.h"
#include "decoder/reception_time.h"
#include "tests/live/live_test_support.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/own_settings.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_folder.h"
#include "window/chart/chart_frame.h"
#include "window/form/form1.h"
#include "window/form/parameter_panel.h"
#include "window/main_commands.h"
#include "window/plot/plot_command.h"
#include "window/plot/plot_window.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;

// Lets the window's events run until `condition` holds, up to 10 s.
template <typename Condition>
bool RunUntil(Condition condition, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void RunFor(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ScriptedReceiveDialog : public ReceiveDialog {
 public:
  std::optional<ReceiveChoice> ask(QWidget*, const ReceiveChoice& last) override {
    offered = last;
    return answer;
  }
  std::optional<ReceiveChoice> answer;
  ReceiveChoice offered;
};

class TncReceiverTest : public ::testing::Test, public testsupport::WithApplication {
 protected:
  TncReceiverTest() {
    // The user's own settings stay untouched, and every test starts afresh.
    testsupport::KeepSettingsIn(folder_.path());
    receiver().setDialog(&dialog_);
    receiver().setRetryInterval(100);
  }
  TncReceiver& receiver() { return commands_.receiver(); }
  QString status() const { return form_.statusText(); }
  QString positionText() const { return form_.findChild<QLineEdit*>("Text2")->text(); }
  // "localhost" may name ::1 first, where the test server does not listen:
  // the receiver must go on to 127.0.0.1.
  QString address() const { return "localhost:" + QString::number(server_.port()); }

  void startReceiving() {
    dialog_.answer = ReceiveChoice{address(), QString::fromStdString(folder_.path().string())};
    receiver().receiveAction()->trigger();
    ASSERT_TRUE(receiver().receiving());
    ASSERT_TRUE(accept());
  }
  // The window connects while its events run.
  bool accept() {
    return RunUntil([&] { return server_.accept(0); });
  }
  // Sends frames with the given packet counters, one segment each with the
  // window's events running in between, and waits until the window shows
  // `total` records.
  void send(std::uint16_t from, std::uint16_t to, std::int32_t total, int pauseMs = 1) {
    for (std::uint16_t counter = from; counter <= to; ++counter) {
      server_.send(Kiss({CountedFrame(counter)}), 0);
      RunFor(pauseMs);
    }
    ASSERT_TRUE(RunUntil([&] { return state_.records.recordCount() == total; }))
        << state_.records.recordCount();
  }

  testsupport::TempFolder folder_;
  testsupport::FakeTnc server_;
  ScriptedReceiveDialog dialog_;
  DecoderState state_;
  Form1 form_{state_};
  MainCommands commands_{state_, form_};
};

TEST_F(TncReceiverTest, recordsFollowTheNewestAndTheStatusCountsThem) {
  // An older set on show is cleared, as Open clears it.
  state_.records.AppendRecord();
  startReceiving();
  EXPECT_EQ(dialog_.offered.address, kDefaultTncAddress);
  EXPECT_FALSE(form_.openAction()->isEnabled());
  EXPECT_FALSE(form_.acceptDrops());
  send(1, 3, 3);
  EXPECT_EQ(status(), "Receiving from " + address() + ": 3 records");
  EXPECT_EQ(form_.navigator()->value(), 3);
  EXPECT_EQ(positionText(), "#3 / 3");
  EXPECT_EQ(form_.panel()->valueText(0), "3");
  const QString rxTime = form_.findChild<QLabel*>("Label3")->text();
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC$)")
                  .match(rxTime)
                  .hasMatch())
      << rxTime.toStdString();
  EXPECT_EQ(state_.records.at(3).rxTime, rxTime.toStdString());
  // The address is remembered for the next time.
  EXPECT_EQ(LastReceiveChoice().address, address());

  // A user who steps back stays there while records keep coming.
  form_.navigator()->setValue(2);
  send(4, 5, 5);
  EXPECT_EQ(form_.navigator()->value(), 2);
  EXPECT_EQ(positionText(), "#2 / 5");
  EXPECT_EQ(form_.panel()->valueText(0), "2");
  // Back on the last record, the panel follows again.
  form_.navigator()->setValue(5);
  send(6, 6, 6);
  EXPECT_EQ(form_.navigator()->value(), 6);
  EXPECT_EQ(form_.panel()->valueText(0), "6");
  RunFor(150);
  EXPECT_EQ(form_.chartFrame()->shownRowCount(), 6);
}

TEST_F(TncReceiverTest, startShowsTheEmptiedStoreBeforeAnyRecordArrives) {
  startReceiving();
  send(1, 3, 3);
  receiver().stop();
  ASSERT_EQ(positionText(), "#3 / 3");
  ASSERT_FALSE(form_.findChild<QLabel*>("Label3")->text().isEmpty());
  // The next reception: nothing has arrived yet, and nothing may ever come.
  startReceiving();
  EXPECT_EQ(positionText(), "#1 / 0");
  for (const char* label : {"Label1", "Label7", "Label3"})
    EXPECT_EQ(form_.findChild<QLabel*>(label)->text(), "") << label;
  EXPECT_EQ(form_.panel()->valueText(0), "");
  send(4, 4, 1);
  EXPECT_EQ(positionText(), "#1 / 1");
  EXPECT_EQ(form_.panel()->valueText(0), "4");
}

TEST_F(TncReceiverTest, plotShowsTheRecordsAsTheyArriveAndAClickShowsTheSameRecord) {
  PlotCommand& plot = commands_.plot();
  plot.run();
  PlotWindow* window = plot.window();
  ASSERT_NE(window, nullptr);
  startReceiving();
  EXPECT_EQ(window->columns().size(), 0u);
  EXPECT_EQ(window->statusText(), "0 received records");
  send(1, 3, 3);
  ASSERT_TRUE(RunUntil([&] { return window->columns().size() == 3; }));
  EXPECT_EQ(window->statusText(), "3 received records");
  ASSERT_TRUE(plot.showRecord(2));
  EXPECT_EQ(form_.navigator()->value(), 2);
  EXPECT_EQ(form_.panel()->valueText(0), "2");
  // Closed and opened again while receiving, it shows the store, not the
  // logs of an earlier Open.
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  send(4, 5, 5);
  plot.run();
  ASSERT_NE(plot.window(), nullptr);
  EXPECT_EQ(plot.window()->columns().size(), 5u);
  // After the reception the plot keeps the received records.
  receiver().stop();
  plot.run();
  EXPECT_EQ(plot.window()->columns().size(), 5u);
  EXPECT_EQ(plot.window()->logSet(),
            std::vector<std::string>{receiver().recordingPath().toStdString()});
  // The next reception empties the plot with the store.
  startReceiving();
  EXPECT_EQ(plot.window()->columns().size(), 0u);
}

TEST_F(TncReceiverTest, chartIsDrawnAtMostTenTimesASecond) {
  startReceiving();
  QElapsedTimer clock;
  clock.start();
  send(1, 150, 150, 4);  // a frame every few milliseconds
  RunFor(150);
  const double seconds = clock.elapsed() / 1000.0;
  EXPECT_LE(receiver().chartDrawings(), 10 * seconds + 1);
  EXPECT_GE(receiver().chartDrawings(), 2);
  // The last drawing covers every record.
  EXPECT_EQ(form_.chartFrame()->shownRowCount(), 150);
}

TEST_F(TncReceiverTest, lostConnectionIsShownAndTriedAgainUntilStopped) {
  form_.setAcceptDrops(true);  // a window that takes dropped logs
  startReceiving();
  send(1, 2, 2);
  server_.closeClient();
  ASSERT_TRUE(RunUntil([&] { return status().contains("connection lost"); }))
      << status().toStdString();
  // What the socket says of the loss, and when the window tries again.
  EXPECT_TRUE(QRegularExpression("^Receiving from " + QRegularExpression::escape(address()) +
                                 R"(: 2 records; connection lost, retrying in 0\.1 s: .+$)")
                  .match(status())
                  .hasMatch())
      << status().toStdString();
  // The status line keeps what became of the connection and what follows;
  // a reason too long for it gives way at its end, and the tooltip holds it.
  EXPECT_TRUE(form_.statusLine()->text().contains("connection lost, retrying in 0.1 s"))
      << form_.statusLine()->text().toStdString();
  EXPECT_EQ(form_.statusLine()->toolTip(), status());
  ASSERT_TRUE(accept());
  send(3, 4, 4);
  EXPECT_EQ(status(), "Receiving from " + address() + ": 4 records");

  // Refused while the TNC is away.
  server_.closeClient();
  server_.stopListening();
  ASSERT_TRUE(RunUntil([&] { return status().contains("cannot connect"); }))
      << status().toStdString();
  EXPECT_EQ(status(), "Receiving from " + address() +
                          ": 4 records; cannot connect, retrying in 0.1 s: Connection refused");
  EXPECT_FALSE(form_.acceptDrops());
  receiver().stopAction()->trigger();
  EXPECT_FALSE(receiver().receiving());
  EXPECT_TRUE(form_.openAction()->isEnabled());
  EXPECT_TRUE(form_.acceptDrops());  // as before receiving
  EXPECT_EQ(status(), "Stopped receiving from " + address() + ": 4 records, recorded in " +
                          receiver().recordingPath());
  RunFor(300);  // no further attempt changes the status
  EXPECT_TRUE(status().startsWith("Stopped receiving"));
}

// The times of a TNC's timestamp frames end with its connection: after a
// reconnect without them, records are stamped by the clock again.
TEST_F(TncReceiverTest, streamTimesEndWithTheirConnection) {
  startReceiving();
  server_.send(Kiss({testsupport::TimestampFrame("2017-07-11 12:34:56.789 UTC;x"), CountedFrame(1)}));
  ASSERT_TRUE(RunUntil([&] { return state_.records.recordCount() == 1; }));
  EXPECT_EQ(state_.records.at(1).rxTime, "2017-07-11 12:34:56.789 UTC");
  server_.closeClient();
  ASSERT_TRUE(RunUntil([&] { return status().contains("connection lost"); }));
  ASSERT_TRUE(accept());
  const std::string before = FormatReceptionTime(UtcClockMilliseconds());
  send(2, 2, 2);
  const std::string after = FormatReceptionTime(UtcClockMilliseconds());
  const std::string time = FormatReceptionTime(state_.records.at(2).rxTime);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

TEST_F(TncReceiverTest, recordingReopensToTheSameRecordsAndTimes) {
  startReceiving();
  const Bytes other = {0x00, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x60, 0x03, 0xF0, 'h', 'i'};
  server_.send(Kiss({CountedFrame(1, true), other}));
  send(2, 4, 4);
  receiver().stop();
  const std::string path = receiver().recordingPath().toStdString();
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("live-"));

  DecoderState reopened;
  const LogReadResult result = DecodeLogFile(reopened.reader, reopened.records, path);
  EXPECT_EQ(result.statistics.otherFrames, 1u);
  ASSERT_EQ(reopened.records.recordCount(), 4);
  for (std::int32_t position = 1; position <= 4; ++position) {
    EXPECT_EQ(reopened.records.at(position).rxTime, state_.records.at(position).rxTime);
    EXPECT_EQ(reopened.records.at(position).values, state_.records.at(position).values);
  }
}

TEST_F(TncReceiverTest, fullStoreIsShownWhileTheRecordingGoesOn) {
  startReceiving();
  Bytes burst;
  for (int counter = 1; counter <= kRecordCapacity + 3; ++counter)
    loggen::AppendKissEncoded(burst, CountedFrame(static_cast<std::uint16_t>(counter)));
  server_.send(burst);
  ASSERT_TRUE(RunUntil([&] { return receiver().statistics().recordsNotStored == 3; }));
  EXPECT_EQ(state_.records.recordCount(), kRecordCapacity);
  EXPECT_EQ(status(), "Receiving from " + address() +
                          ": 10000 records; the store is full, 3 telemetry frames were not "
                          "loaded (the recording goes on)");
  receiver().stop();
  ReaderState reader;
  testsupport::SharedSink all;
  LogReader().decodeFile(reader, all, receiver().recordingPath().toStdString());
  EXPECT_EQ(all.records().size(), static_cast<std::size_t>(kRecordCapacity + 3));
}

TEST_F(TncReceiverTest, windowClosedWhileReceivingKeepsTheRecording) {
  std::string path;
  {
    DecoderState state;
    Form1 form(state);
    MainCommands commands(state, form);
    ASSERT_TRUE(commands.receiver().start(*ParseTncAddress(address().toStdString()),
                                          QString::fromStdString(folder_.path().string())));
    ASSERT_TRUE(accept());
    server_.send(Kiss({CountedFrame(1)}), 0);
    ASSERT_TRUE(RunUntil([&] { return state.records.recordCount() == 1; }));
    path = commands.receiver().recordingPath().toStdString();
  }
  server_.closeClient();
  RunFor(50);
  testsupport::SharedSink sink;
  ReaderState reader;
  LogReader().decodeFile(reader, sink, path);
  EXPECT_EQ(testsupport::Counters(sink.records()), (std::vector<double>{1}));
}

// Receiving with an archive, as follow --archive does: the archive opens off
// the window's thread before anything connects, every frame goes to it, and
// its report follows the reception's words once it has committed.
TEST_F(TncReceiverTest, framesReceivedAreArchivedAndTheReportFollowsTheStop) {
  const std::string archivePath = (folder_.path() / "live.db").string();
  dialog_.answer = ReceiveChoice{address(), QString::fromStdString(folder_.path().string()),
                                 QString::fromStdString(archivePath), "Window station"};
  receiver().receiveAction()->trigger();
  EXPECT_TRUE(receiver().archiving());
  EXPECT_FALSE(receiver().receiving());
  ASSERT_TRUE(accept());
  ASSERT_TRUE(receiver().receiving());
  send(1, 3, 3);
  receiver().stop();
  // Offered again only once the archiver has ended.
  EXPECT_FALSE(receiver().receiveAction()->isEnabled());
  ASSERT_TRUE(RunUntil([&] { return !receiver().archiving(); }));
  EXPECT_TRUE(receiver().receiveAction()->isEnabled());
  EXPECT_EQ(status(), "Stopped receiving from " + address() + ": 3 records, recorded in " +
                          receiver().recordingPath() + "; 3 receptions stored in the archive " +
                          QString::fromStdString(archivePath));
  const archive::ArchiveSummary stored =
      archive::OpenSqliteArchive(archivePath, archive::OpenMode::ReadOnly)->summary();
  EXPECT_EQ(stored.telemetryFrames, 3u);
  EXPECT_EQ(stored.receptions, 3u);
  ASSERT_EQ(stored.stations.size(), 1u);
  EXPECT_EQ(stored.stations[0].name, "Window station");
  EXPECT_EQ(LastReceiveChoice().archive.toStdString(), archivePath);
  EXPECT_EQ(LastReceiveChoice().station, "Window station");
}

// An archive that cannot commit after a stop (another writer holds it) is
// given up after its grace: the report says so, and what it lacks is in the
// recording.
TEST_F(TncReceiverTest, anArchiveThatDoesNotCommitIsLeftBehindAfterItsGrace) {
  const std::string archivePath = (folder_.path() / "live.db").string();
  receiver().setArchiveGrace(100);
  dialog_.answer = ReceiveChoice{address(), QString::fromStdString(folder_.path().string()),
                                 QString::fromStdString(archivePath), "S"};
  receiver().receiveAction()->trigger();
  ASSERT_TRUE(accept());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(archivePath.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  send(1, 1, 1);
  receiver().stop();
  ASSERT_TRUE(RunUntil([&] { return !receiver().archiving(); }, 3000));
  const QString archive = QString::fromStdString(archivePath);
  EXPECT_EQ(status(), "Stopped receiving from " + address() + ": 1 record, recorded in " +
                          receiver().recordingPath() + "; 0 receptions stored in the archive " +
                          archive + "; the archive " + archive +
                          " did not answer within 1 s; what it had not committed is in " +
                          receiver().recordingPath());
  EXPECT_TRUE(receiver().receiveAction()->isEnabled());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// A name or station follow --archive refuses is refused in its words before
// anything is made; an archive that cannot be opened is said so once its
// opening has failed, and nothing connects.
TEST_F(TncReceiverTest, archivesTheCommandLineRefusesAreRefusedInItsWords) {
  const std::string folder = folder_.path().string();
  const struct {
    std::string name, station, words;
  } refused[] = {
      {":memory:", "S",
       "not an archive's name: \":memory:\" is SQLite's database in memory, which keeps nothing; "
       "an archive is a file (./:memory: names a file of that name)"},
      {"File:live.db", "S",
       "not an archive's name: a name beginning \"file:\" is an SQLite URI, which this program "
       "does not take; name the archive's file (./File:… for a file whose name begins so)"},
      {folder + "/live.db", "", "a station name is non-empty UTF-8 text"},
  };
  const TncAddress address = *ParseTncAddress(this->address().toStdString());
  for (const auto& c : refused) {
    EXPECT_FALSE(receiver().start(address, QString::fromStdString(folder),
                                  ArchiveTarget{c.name, c.station}));
    EXPECT_EQ(status().toStdString(), c.words);
    EXPECT_FALSE(receiver().archiving());
  }
  // Nothing was recorded or archived.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));

  // A folder is no archive: its opening fails on the archiver's thread.
  ASSERT_TRUE(
      receiver().start(address, QString::fromStdString(folder), ArchiveTarget{folder, "S"}));
  ASSERT_TRUE(RunUntil([&] { return !receiver().archiving(); }));
  EXPECT_TRUE(
      status().startsWith(QString::fromStdString("cannot open the archive " + folder + ": ")))
      << status().toStdString();
  EXPECT_FALSE(receiver().receiving());
  EXPECT_TRUE(receiver().receiveAction()->isEnabled());
  EXPECT_FALSE(server_.accept(0));
}

// An archive on a server that takes the connection and never answers: the
// window goes on, and "Stop receiving" gives the opening up at once, not
// after the connection's timeout (10 s).
TEST_F(TncReceiverTest, stopWhileTheArchiveServerIsSilentEndsTheOpeningAtOnce) {
  const QString uri =
      "postgresql://user:secret@127.0.0.1:" + QString::number(server_.port()) + "/db";
  dialog_.answer =
      ReceiveChoice{address(), QString::fromStdString(folder_.path().string()), uri, "S"};
  receiver().receiveAction()->trigger();
  ASSERT_TRUE(accept());  // the archive's connection, not the TNC's
  EXPECT_FALSE(receiver().receiving());
  EXPECT_EQ(status(), "Opening the archive postgresql://user:***@127.0.0.1:" +
                          QString::number(server_.port()) + "/db…");
  receiver().stop();
  ASSERT_TRUE(RunUntil([&] { return !receiver().archiving(); }, 3000));
  EXPECT_EQ(status(), "Stopped opening the archive postgresql://user:***@127.0.0.1:" +
                          QString::number(server_.port()) + "/db");
  EXPECT_TRUE(receiver().receiveAction()->isEnabled());
  // The password stays out of the settings.
  EXPECT_EQ(LastReceiveChoice().archive, "");
}

// The words after a stop: one record or several, and only the frames that
// reached the recording said to be in it.
TEST(StoppedStatusText, countsRightAndClaimsOnlyWhatWasRecorded) {
  const struct {
    std::int32_t records;
    std::uint64_t frames, notRecorded;
    const char* expected;
  } cases[] = {
      {0, 0, 0, "Stopped receiving from h:1: 0 records, recorded in r.kss"},
      {1, 2, 0, "Stopped receiving from h:1: 1 record, recorded in r.kss"},
      {4, 5, 3, "Stopped receiving from h:1: 4 records; 2 of 5 frames recorded in r.kss"},
      {1, 1, 1, "Stopped receiving from h:1: 1 record; 0 of 1 frame recorded in r.kss"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoppedStatusText("h:1", c.records, c.frames, c.notRecorded, "r.kss"), c.expected);
}

}  // namespace
}  // namespace quorvex
