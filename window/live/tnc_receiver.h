#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The status line while receiving: "Receiving from localhost:8001: 153
// records", with what befell the connection or the store behind it.
std::string ReceiveStatusText(const std::string& address, std::int32_t records,
                              std::uint64_t framesNotLoaded);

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
class TncReceiver : public QObject {
  Q_OBJECT

 public:
  // The least time between two drawings of the chart.
  static constexpr int kChartIntervalMs = 100;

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

  // The menu command: asks for the address and folder, then starts.
  void receive();
  // Starts receiving from `address`, recording to a new log in `folder`;
  // false (with the reason on the status line) when the recording cannot be
  // made.
  bool start(const TncAddress& address, const QString& folder);
  // "Stop receiving": closes the connection and the recording.
  void stop();

  bool receiving() const { return receiving_; }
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

 private:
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
};

}  // namespace quorvex
