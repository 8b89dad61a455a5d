#include "window/live/tnc_receiver.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QWidget>
#include <mutex>

#include "archive/live/live_archiver.h"
#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "decoder/reception_time.h"

namespace quorvex {

// The archiver's thread reaches the receiver only through this: what it
// tells is posted to the window's thread while the receiver lives, and
// dropped once it is gone.
struct TncReceiver::Relay {
  std::mutex mutex;
  TncReceiver* target = nullptr;

  void post(std::function<void(TncReceiver&)> call) {
    std::lock_guard lock(mutex);
    if (target != nullptr)
      QMetaObject::invokeMethod(
          target, [receiver = target, call = std::move(call)] { call(*receiver); },
          Qt::QueuedConnection);
  }
};

std::string StoppedStatusText(const std::string& address, std::int32_t records,
                              std::uint64_t framesReceived, std::uint64_t framesNotRecorded,
                              const std::string& recordingPath) {
  std::string text = "Stopped receiving from " + address + ": " + std::to_string(records) +
                     (records == 1 ? " record" : " records");
  // Only what reached the recording is said to be in it.
  if (framesNotRecorded == 0) return text + ", recorded in " + recordingPath;
  return text + "; " + std::to_string(framesReceived - framesNotRecorded) + " of " +
         std::to_string(framesReceived) + (framesReceived == 1 ? " frame" : " frames") +
         " recorded in " + recordingPath;
}

std::string ReceiveStatusText(const std::string& address, std::int32_t records,
                              std::uint64_t framesNotLoaded) {
  std::string text = "Receiving from " + address + ": " + std::to_string(records) +
                     (records == 1 ? " record" : " records");
  if (framesNotLoaded > 0)
    text += "; the store is full, " + std::to_string(framesNotLoaded) +
            (framesNotLoaded == 1 ? " telemetry frame was" : " telemetry frames were") +
            " not loaded (the recording goes on)";
  return text;
}

StatusMessage ReceiveStatus(const std::string& address, std::int32_t records,
                            std::uint64_t framesNotLoaded, const QStringList& news) {
  const std::string words = ReceiveStatusText(address, records, framesNotLoaded);
  const std::size_t at = words.find(address);
  QString outcome = QString::fromStdString(words.substr(at + address.size()));
  for (const QString& part : news) outcome += "; " + part;
  return {
      QString::fromStdString(address), outcome, {}, QString::fromStdString(words.substr(0, at))};
}

TncReceiver::TncReceiver(DecoderState& state, ReceptionView& form)
    : QObject(form.dialogParent()), state_(state), form_(form) {
  retryTimer_.setSingleShot(true);
  connect(&retryTimer_, &QTimer::timeout, this, &TncReceiver::connectToTnc);
  chartTimer_.setSingleShot(true);
  connect(&chartTimer_, &QTimer::timeout, this, &TncReceiver::drawChart);
  archiveGrace_.setSingleShot(true);
  connect(&archiveGrace_, &QTimer::timeout, this, &TncReceiver::collectArchive);
  relay_ = std::make_shared<Relay>();
  relay_->target = this;
}

TncReceiver::~TncReceiver() {
  {
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
  }
  // The window is going: the socket's last signals must not reach it.
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
  }
  // An archiver still at work gets a moment to commit (~LiveArchiver); an
  // opening is given up.
  if (archiver_ != nullptr && opening_) archiver_->cancel();
}

void TncReceiver::useActions(QAction* receive, QAction* stop) {
  receiveAction_ = receive;
  stopAction_ = stop;
  connect(receiveAction_, &QAction::triggered, this, &TncReceiver::receive);
  connect(stopAction_, &QAction::triggered, this, &TncReceiver::stop);
}

void TncReceiver::receive() {
  if (mayStart_ && !mayStart_()) return;
  const std::optional<ReceiveChoice> choice =
      dialog_->ask(form_.dialogParent(), LastReceiveChoice());
  if (!choice) return;
  const std::optional<TncAddress> address = ParseTncAddress(choice->address.toStdString());
  if (!address) {
    form_.setStatusText("Not a TNC address (HOST:PORT): " + choice->address);
    return;
  }
  RememberReceiveChoice(*choice);
  std::optional<ArchiveTarget> target;
  if (!choice->archive.isEmpty())
    target = ArchiveTarget{QFile::encodeName(choice->archive).toStdString(),
                           choice->station.toStdString()};
  start(*address, choice->folder, target);
}

bool TncReceiver::start(const TncAddress& address, const QString& folder,
                        const std::optional<ArchiveTarget>& target) {
  stop();
  // An archiver still committing the last reception is let finish first.
  if (archiver_ != nullptr) return false;
  archiveNews_.clear();
  // The name and the station by the rules of follow --archive, before
  // anything is made.
  if (target) {
    for (const std::string& problem :
         {archive::StationNameProblem(target->station), archive::ArchiveNameRefusal(target->name)})
      if (!problem.empty()) {
        form_.setStatusText(QString::fromStdString(problem));
        return false;
      }
  }
  if (!recording_.create(QFile::encodeName(folder).toStdString(), UtcClockMilliseconds())) {
    form_.setStatusText("Cannot record to " + folder + ": " +
                        QString::fromLocal8Bit(recording_.error().c_str()));
    return false;
  }
  if (!target) {
    begin(address);
    return true;
  }
  if (const std::string problem = archive::LiveArchiveProblem(target->name, recording_.path());
      !problem.empty()) {
    recording_.close();
    form_.setStatusText(QString::fromStdString(problem));
    return false;
  }
  // The archive opens on the archiver's thread; the reception begins once
  // it has, as follow opens its archive before it connects.
  archiveName_ = target->name;
  pendingAddress_ = address;
  archive::LiveArchiverSettings settings;
  settings.archive = target->name;
  settings.station = target->station;
  settings.recording = recording_.path();
  // An archiver left behind past its grace may still speak; only the
  // latest's posts are heard.
  const std::shared_ptr<Relay> relay = relay_;
  const int run = ++archiveRun_;
  settings.news = [relay, run](const std::string& line) {
    relay->post([line, run](TncReceiver& receiver) {
      if (receiver.archiveRun_ != run) return;
      receiver.archiveNews_ = line;
      receiver.showStatus();
    });
  };
  settings.opened = [relay, run](const std::string& error) {
    relay->post([error, run](TncReceiver& receiver) {
      if (receiver.archiveRun_ == run) receiver.archiveOpened(error);
    });
  };
  settings.ended = [relay, run] {
    relay->post([run](TncReceiver& receiver) {
      if (receiver.archiveRun_ == run) receiver.collectArchive();
    });
  };
  archiver_ = std::make_unique<archive::LiveArchiver>();
  opening_ = true;
  offerActions(false);
  form_.openAction()->setEnabled(false);
  form_.setStatusText(QString::fromStdString("Opening the archive " +
                                             archive::ShownArchiveName(archiveName_) + "…"));
  archiver_->startOpening(std::move(settings));
  return true;
}

void TncReceiver::archiveOpened(const std::string& error) {
  if (!opening_) return;  // stopped meanwhile
  opening_ = false;
  if (error.empty()) {
    begin(pendingAddress_);
    return;
  }
  // As follow ends when its archive cannot be opened; the archiver ends too.
  recording_.close();
  form_.setStatusText(QString::fromStdString(
      archive::LiveArchiver::CannotOpenText(archive::ShownArchiveName(archiveName_), error)));
  form_.openAction()->setEnabled(true);
}

void TncReceiver::collectArchive() {
  if (archiver_ == nullptr || opening_) return;
  archiveGrace_.stop();
  // Ended, or past its grace: then its waits are given up and it is left
  // behind.
  archiver_->cancel();
  const archive::LiveArchiver::Summary summary = archiver_->finish(std::chrono::milliseconds(0));
  const bool received = !stoppedStatus_.path.isEmpty();
  if (decoder_ != nullptr) decoder_->setFrameObserver(nullptr);
  archiver_.reset();
  if (received) {
    const archive::LiveArchiver::Report report = archive::LiveArchiver::Reported(
        summary, archiveName_, recording_.path(), std::chrono::milliseconds(archiveGraceMs_));
    StatusMessage status = stoppedStatus_;
    for (const std::string& line : report.lines)
      status.details += (status.details.isEmpty() ? "" : "\n") + QString::fromStdString(line);
    status.outcome = "; " + QString::fromStdString(report.lines.front()) +
                     (report.failed ? "; " + QString::fromStdString(report.lines[1]) : QString());
    form_.showStatus(status);
    stoppedStatus_ = {};
  }
  offerActions(true);
  emit archiveEnded();
}

void TncReceiver::offerActions(bool receive) {
  if (receiveAction_ == nullptr) return;
  receiveAction_->setEnabled(receive);
  stopAction_->setEnabled(!receive);
}

void TncReceiver::begin(const TncAddress& address) {
  // As Open does: fresh captions, empty value boxes, an empty store.
  form_.SetParameterCaptions();
  form_.clearValueBoxes();
  state_.records.ClearRecordStore();
  form_.showEmptiedStore();
  state_.currentLogPath = recording_.path();  // exports go beside the recording
  shownCount_ = 0;
  chartDrawings_ = 0;
  sink_ = std::make_unique<StoreSink>(state_.records);
  decoder_ = std::make_unique<KissStreamDecoder>(*sink_);
  decoder_->setRecording(&recording_);
  if (archiver_ != nullptr)
    decoder_->setFrameObserver(
        [archiver = archiver_.get()](const KissStreamDecoder::ReceivedFrame& frame) {
          archiver->frame(frame);
        });
  session_ = std::make_unique<TncSession>(address, *decoder_, retryInterval_);
  form_.selectParameterAfterLoad();
  sinceChart_.start();

  receiving_ = true;
  offerActions(false);
  // A second Open (or logs dropped on the window) while frames arrive would
  // mix two record sets.
  form_.openAction()->setEnabled(false);
  acceptedDrops_ = form_.acceptsDroppedLogs();
  form_.setAcceptsDroppedLogs(false);
  emit started();
  connectToTnc();
}

void TncReceiver::connectToTnc() {
  if (!receiving_) return;
  delete socket_;
  socket_ = new QTcpSocket(this);
  connect(socket_, &QTcpSocket::connected, this, [this] {
    session_->connected();
    showStatus();
  });
  connect(socket_, &QTcpSocket::readyRead, this, &TncReceiver::readArrived);
  // A socket given up already may still report its end; only the current one counts.
  QTcpSocket* socket = socket_;
  connect(socket_, &QTcpSocket::errorOccurred, this, [this, socket] {
    if (socket == socket_) connectionEnded(socket->errorString());
  });
  connect(socket_, &QTcpSocket::disconnected, this, [this, socket] {
    if (socket == socket_) connectionEnded(TncSession::kClosedByTnc);
  });
  session_->connecting();
  showStatus();
  const TncAddress& address = session_->address();
  socket_->connectToHost(QString::fromStdString(address.host), address.port);
}

void TncReceiver::readArrived() {
  if (!receiving_ || socket_ == nullptr) return;
  const qint64 available = socket_->bytesAvailable();
  if (available <= 0) return;
  chunk_.resize(available);
  const qint64 got = socket_->read(chunk_.data(), available);
  if (got <= 0) return;
  session_->received(
      {reinterpret_cast<const std::uint8_t*>(chunk_.constData()), static_cast<std::size_t>(got)});
  showArrivals();
}

void TncReceiver::connectionEnded(const QString& why) {
  // A lost connection reports both an error and the disconnection.
  if (!receiving_ || !session_->underWay()) return;
  readArrived();  // what came before the end still counts
  session_->ended(why.toStdString());
  showStatus();
  socket_->deleteLater();
  socket_ = nullptr;
  retryTimer_.start(session_->retryWait());
}

void TncReceiver::showArrivals() {
  const std::int32_t count = state_.records.recordCount();
  if (count != shownCount_) {
    form_.followGrownStore(count);
    shownCount_ = count;
    scheduleChart();
  }
  showStatus();
  emit recordsShown();
}

void TncReceiver::scheduleChart() {
  if (chartTimer_.isActive()) return;
  // At most ten drawings a second, and never more than a quarter of the
  // window's time: a chart of thousands of rows takes a while to lay out.
  const qint64 interval = std::max<qint64>(kChartIntervalMs, 3 * lastChartMs_);
  const qint64 wait = interval - sinceChart_.elapsed();
  chartTimer_.start(static_cast<int>(std::max<qint64>(0, wait)));
}

void TncReceiver::drawChart() {
  sinceChart_.restart();
  ++chartDrawings_;
  form_.DrawParameterChart(state_.selectedParameter);
  // The chart lays itself out and paints in later events; the drawing is
  // done once its paint event has been handled (see eventFilter).
  if (!chartWatched_) {
    form_.chartViewport()->installEventFilter(this);
    chartWatched_ = true;
  }
  chartPending_ = true;
}

bool TncReceiver::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && chartPending_) {
    chartPending_ = false;
    // Runs right after the paint event in hand.
    QTimer::singleShot(0, this, [this] { lastChartMs_ = sinceChart_.elapsed(); });
  }
  return QObject::eventFilter(watched, event);
}

void TncReceiver::showStatus() {
  if (!receiving_) return;
  const LogStatistics& statistics = decoder_->statistics();
  QStringList news;
  // The status line shows the connection as it is now; unlike a terminal's
  // news it is replaced, so a failure that repeats is not held back.
  if (const std::string detail = session_->statusDetail(); !detail.empty())
    news << QString::fromStdString(detail);
  if (decoder_->framesNotRecorded() > 0)
    news << "cannot write the recording: " + QString::fromLocal8Bit(recording_.error().c_str());
  if (!archiveNews_.empty()) news << QString::fromStdString(archiveNews_);
  form_.showStatus(ReceiveStatus(session_->address().text(), state_.records.recordCount(),
                                 statistics.recordsNotStored, news));
}

void TncReceiver::stop() {
  if (opening_) {
    // The opening is given up at once; the archiver then ends.
    opening_ = false;
    archiver_->cancel();
    archiver_->requestFinish();
    recording_.close();
    form_.setStatusText(QString::fromStdString("Stopped opening the archive " +
                                               archive::ShownArchiveName(archiveName_)));
    form_.openAction()->setEnabled(true);
    if (stopAction_ != nullptr) stopAction_->setEnabled(false);
    return;
  }
  if (!receiving_) return;
  if (socket_ != nullptr) {
    readArrived();
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }
  retryTimer_.stop();
  session_->stopped();
  if (chartTimer_.isActive()) {
    chartTimer_.stop();
    drawChart();
  }
  receiving_ = false;
  recording_.close();
  // The recording's path ends the text; it is shortened where the line is
  // short, never the words before it.
  const std::string stopped =
      StoppedStatusText(session_->address().text(), state_.records.recordCount(),
                        decoder_->statistics().frames, decoder_->framesNotRecorded(),
                        recording_.path());
  const std::string words = stopped.substr(0, stopped.size() - recording_.path().size());
  const StatusMessage status{
      QFile::decodeName(recording_.path().c_str()), {}, {}, QFile::decodeName(words.c_str())};
  form_.showStatus(status);
  form_.openAction()->setEnabled(true);
  form_.setAcceptsDroppedLogs(acceptedDrops_);
  if (archiver_ == nullptr) {
    offerActions(true);
    return;
  }
  // The archiver commits what it holds on its thread; its report follows
  // the reception's words once it has, or once its grace is over.
  stoppedStatus_ = status;
  archiver_->requestFinish();
  archiveGrace_.start(archiveGraceMs_);
  if (stopAction_ != nullptr) stopAction_->setEnabled(false);
}

bool TncReceiver::connected() const {
  return socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState;
}

QString TncReceiver::recordingPath() const {
  return QFile::decodeName(recording_.path().c_str());
}

const LogStatistics& TncReceiver::statistics() const {
  static const LogStatistics kNone;
  return decoder_ ? decoder_->statistics() : kNone;
}

}  // namespace quorvex
