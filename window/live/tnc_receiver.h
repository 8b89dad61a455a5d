#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "live/kiss_stream_decoder.h"
#include "live/live_recording.h"
#include "live/tnc_session.h"
#include "window/commands/command_views.h"
#include "window/commands/program_state.h"
#include "window/live/receive_dialog.h"

class QAction;
class QTcpSocket;

namespace quorvex {
namespace archive {
class LiveArchiver;
}

// Where a reception is archived too: the archive's name (an SQLite file or a
// postgresql:// URI, as `follow --archive` takes it) and the station of its
// receptions.
struct ArchiveTarget {
  std::string name;
  std::string station;
};

// The status line while receiving: "Receiving from localhost:8001: 153
// records", with what befell the connection or the store behind it.
std::string ReceiveStatusText(const std::string& address, std::int32_t records,
                              std::uint64_t framesNotLoaded);

// The same as the status line shows it, with `news` behind it (what befell
// the connection, "connection lost, retrying in 3 s: why", and the
// recording or the archive): the address stands as its path, which gives way
// first where the line is short; the words stay whole, and only the end of
// the reason that comes last gives way.
StatusMessage ReceiveStatus(const std::string& address, std::int32_t records,
                            std::uint64_t framesNotLoaded, const QStringList& news);

// The status line once receiving has stopped: "Stopped receiving from
// localhost:8001: 1 record, recorded in PATH", or, where frames could not be
// written to the recording, "…: 4 records; 3 of 5 frames recorded in PATH".
std::string StoppedStatusText(const std::string& address, std::int32_t records,
                              std::uint64_t framesReceived, std::uint64_t framesNotRecorded,
                              const std::string& recordingPath);

// File > "Receive from TNC…": live reception from a software TNC's KISS TCP
// port. Like Open it empties the store; then every telemetry frame that
// arrives becomes the next record, and every frame received goes to a
// recording live-YYYYMMDD-HHMMSS.kss in the chosen folder. The panel,
// navigator and chart follow the newest record while the navigator stands
// on the last one; the chart is redrawn at most ten times a second, and
// never takes more than a quarter of the window's time. A lost
// connection is tried again every few seconds until "Stop receiving"; when,
// and the words for it, come from the TncSession.
//
// With an archive, every frame goes to it too, by the live archiver of
// `follow --archive` (archive/live) and its rules: the name and the station
// are checked as the command line checks them, the archive is opened (on
// the archiver's thread) before anything connects, frames it misses are
// caught up from the recording, and its news and report stand on the status
// line. "Stop receiving" while it opens gives the opening up; after a
// reception it lets the archiver commit what it holds for at most
// kArchiveGraceMs (then gives its waits up and leaves it behind), and "Receive from TNC…" is
// offered again once it has.
class TncReceiver : public QObject {
  Q_OBJECT

 public:
  // The least time between two drawings of the chart.
  static constexpr int kChartIntervalMs = 100;
  // How long a stopped reception waits for the archive to commit what it
  // holds, as `follow --archive` does.
  static constexpr int kArchiveGraceMs = 5000;

  TncReceiver(DecoderState& state, ReceptionView& form);
  ~TncReceiver() override;

  // Answers the window's "Receive from TNC…" and "Stop receiving", and offers
  // each only while it applies.
  void useActions(QAction* receive, QAction* stop);
  // Asked before the menu command starts a reception, which empties the
  // store: false while something else fills it.
  void setMayStart(std::function<bool()> mayStart) { mayStart_ = std::move(mayStart); }
  // Tests answer the dialog themselves; null restores the toolkit's own.
  void setDialog(ReceiveDialog* dialog) { dialog_ = dialog ? dialog : &ownDialog_; }
  // For the next start.
  void setRetryInterval(int milliseconds) {
    retryInterval_ = std::chrono::milliseconds(milliseconds);
  }
  // For the next stop: how long the archive may take to commit.
  void setArchiveGrace(int milliseconds) { archiveGraceMs_ = milliseconds; }

  // The menu command: asks for the address and folder, then starts.
  void receive();
  // Starts receiving from `address`, recording to a new log in `folder`
  // and, with `target`, archiving once the archive has opened; false (with
  // the reason on the status line) when the recording cannot be made or the
  // archive's name or station is refused.
  bool start(const TncAddress& address, const QString& folder,
             const std::optional<ArchiveTarget>& target = std::nullopt);
  // "Stop receiving": closes the connection and the recording.
  void stop();

  bool receiving() const { return receiving_; }
  // Whether an archiver runs: opening its archive, archiving, or committing
  // what it holds after a stop.
  bool archiving() const { return archiver_ != nullptr; }
  bool connected() const;
  QString recordingPath() const;
  const LogStatistics& statistics() const;
  QAction* receiveAction() const { return receiveAction_; }
  QAction* stopAction() const { return stopAction_; }
  // How often the chart was drawn since the start, and how long the last
  // drawing took from the call to the end of its painting.
  int chartDrawings() const { return chartDrawings_; }
  qint64 lastChartMilliseconds() const { return lastChartMs_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The store was emptied for a new reception.
  void started();
  // The panel and the navigator show what arrived (after each batch).
  void recordsShown();
  // The archiver has ended and its report stands on the status line.
  void archiveEnded();

 private:
  struct Relay;
  void begin(const TncAddress& address);
  void archiveOpened(const std::string& error);
  void collectArchive();
  void offerActions(bool receive);
  void connectToTnc();
  void readArrived();
  void connectionEnded(const QString& why);
  void showArrivals();
  void scheduleChart();
  void drawChart();
  void showStatus();

  DecoderState& state_;
  ReceptionView& form_;
  QtReceiveDialog ownDialog_;
  ReceiveDialog* dialog_ = &ownDialog_;
  std::function<bool()> mayStart_;
  QAction* receiveAction_ = nullptr;
  QAction* stopAction_ = nullptr;

  QTcpSocket* socket_ = nullptr;
  std::unique_ptr<StoreSink> sink_;
  std::unique_ptr<KissStreamDecoder> decoder_;
  std::unique_ptr<TncSession> session_;
  LiveRecording recording_;
  bool receiving_ = false;
  bool acceptedDrops_ = false;  // whether the window took dropped logs before
  std::chrono::milliseconds retryInterval_ = TncSession::kDefaultRetryInterval;
  QTimer retryTimer_;
  QTimer chartTimer_;
  QElapsedTimer sinceChart_;  // since the last drawing began
  qint64 lastChartMs_ = 0;    // how long the last drawing took, painting included
  bool chartWatched_ = false;
  bool chartPending_ = false;  // drawn, not yet painted
  std::int32_t shownCount_ = 0;
  int chartDrawings_ = 0;
  QByteArray chunk_;

  std::unique_ptr<archive::LiveArchiver> archiver_;
  std::shared_ptr<Relay> relay_;  // the archiver's thread's way to this object
  std::string archiveName_;
  int archiveRun_ = 0;
  int archiveGraceMs_ = kArchiveGraceMs;  // which archiver's posts are heard: the latest's
  TncAddress pendingAddress_;    // connected to once the archive has opened
  bool opening_ = false;         // the archive opens; nothing is received yet
  std::string archiveNews_;      // the archiver's latest news
  StatusMessage stoppedStatus_;  // the reception's last words, before the archive's
  QTimer archiveGrace_;
};

}  // namespace quorvex
