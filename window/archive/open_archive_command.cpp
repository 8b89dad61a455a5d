#include "window/archive/open_archive_command.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "archive/store/archive_by_name.h"
#include "archive_records/archive_records.h"
#include "decoder/log_reader.h"
#include "window/commands/open_command.h"

namespace quorvex {
namespace {

QString Shown(const std::string& text) { return QString::fromStdString(text); }

// Says why an archive was not loaded, in a message box over the window.
void Refuse(MessageBox& messageBox, OpenView& view, const QString& text) {
  messageBox.show(view.dialogParent(), "Open Archive", text, MessageIcon::None);
}

// The frames the reading thread hands over at once, and how many such
// batches may wait for the window: memory stays bounded however fast the
// archive is read.
constexpr std::size_t kBatchFrames = 1024;
constexpr std::size_t kMostBatches = 4;

}  // namespace

// What the thread that reads an archive shares with the window's thread.
struct ArchiveHandOver {
  std::mutex mutex;
  std::condition_variable room;  // the window took a batch, or let the reading go
  std::deque<std::vector<ArchiveFrameCopy>> batches;
  bool opened = false;  // the archive is open and its range known
  archive::TimeRange span;
  bool ended = false;  // every frame handed over, or an error
  bool openFailed = false;
  std::string error;
  bool stop = false;  // the window let the reading go
  // Stops the store the reading opened, a wait on its server under way
  // included, as the window lets the reading go.
  archive::ArchiveStop archiveStop;
};

namespace {

// The reading thread: opens the archive `name`, finds the open ends of
// `range` and hands the range's telemetry frames over in batches, calling
// `wake` whenever there is something new for the window.
void ReadArchiveFrames(const std::string& name, const archive::TimeRange& range,
                       ArchiveHandOver& handOver, const std::function<void()>& wake) {
  const auto end = [&](bool openFailed, std::string error) {
    {
      const std::lock_guard lock(handOver.mutex);
      handOver.openFailed = openFailed;
      handOver.error = std::move(error);
      handOver.ended = true;
    }
    wake();
  };
  std::unique_ptr<archive::ArchiveStore> store;
  try {
    // The archive's own checks refuse a FIFO, a device or a folder by name.
    store = archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly, &handOver.archiveStop);
  } catch (const archive::ArchiveError& error) {
    end(true, error.message);
    return;
  }
  try {
    // The progress is the share of the range's time read; an open end of
    // the range is the archive's first or last time.
    archive::TimeRange span = range;
    if (range.fromMs == archive::TimeRange{}.fromMs || range.toMs == archive::TimeRange{}.toMs) {
      const archive::ArchiveSummary summary = store->summary();
      span.fromMs = std::max(range.fromMs, summary.firstMs);
      span.toMs = std::min(range.toMs, summary.lastMs);
    }
    {
      const std::lock_guard lock(handOver.mutex);
      handOver.opened = true;
      handOver.span = span;
    }
    wake();
    std::vector<ArchiveFrameCopy> batch;
    const auto handOverBatch = [&] {
      {
        std::unique_lock lock(handOver.mutex);
        handOver.room.wait(lock, [&] {
          return handOver.stop || handOver.batches.size() < kMostBatches;
        });
        if (handOver.stop) return false;
        handOver.batches.push_back(std::move(batch));
      }
      batch.clear();
      wake();
      return true;
    };
    batch.reserve(kBatchFrames);
    bool stopped = false;
    store->forEachTelemetryFrame(range, [&](const archive::ArchivedFrame& frame) {
      ArchiveFrameCopy& copy = batch.emplace_back();
      copy.timeMs = frame.timeMs;
      archive::TelemetryFrameOf(frame.frame, copy.bytes);
      stopped = batch.size() == kBatchFrames && !handOverBatch();
      return !stopped;
    }, archive::ArchiveStore::Stations::Skip);
    if (!stopped && !batch.empty()) handOverBatch();
  } catch (const archive::ArchiveError& error) {
    end(false, error.message);
    return;
  }
  end(false, {});
}

}  // namespace

ArchiveDescription DescribeArchive(const std::string& name, archive::ArchiveStop* stop) {
  ArchiveDescription description;
  try {
    // The archive's own checks refuse a FIFO, a device or a folder by name.
    description.summary =
        archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly, stop)->summary();
  } catch (const archive::ArchiveError& error) {
    description.error = "Cannot read the archive " + archive::ShownArchiveName(name) + ": " + error.message;
  }
  return description;
}

void OpenArchiveCommand::refuse(const QString& text) {
  Refuse(messageBox_, view_, text);
}

void OpenArchiveCommand::run() {
  if (running_) return;
  const ArchiveChoice choice =
      dialog_.askForArchive(view_.dialogParent(), LastArchiveChoice(), DescribeArchive);
  if (!choice.confirmed || choice.name.empty()) return;
  RememberArchiveChoice(choice);

  archive::TimeRange range;
  for (const auto& [text, end, bound] :
       {std::tuple(choice.from, false, &range.fromMs), std::tuple(choice.to, true, &range.toMs)}) {
    if (text.isEmpty()) continue;
    const std::optional<std::int64_t> time = ArchiveQueryTime(text.toStdString(), end);
    if (!time) {
      refuse(NoTimeFieldText(end ? "To" : "From"));
      return;
    }
    *bound = *time;
  }
  if (range.fromMs > range.toMs) {
    refuse("From lies after To: no record lies between them");
    return;
  }
  running_ = true;
  load(choice.name, range);
  running_ = false;
  // The plot follows an archive once it was open.
  if (opened_ && afterLoad_) afterLoad_();
}

namespace {

// An archive's range as the load loop's source. A BackgroundCall opens the
// archive and reads the range's frames (ReadArchiveFrames); each step
// decodes one batch it handed over into the store, or what the loop's
// interval leaves room for, and waits for the next batch when none is
// there. The window empties for the records once the archive is open; until
// then it stays as it was.
class ArchiveRangeLoad : public LoadSource {
 public:
  ArchiveRangeLoad(DecoderState& state, OpenView& view, MessageBox& messageBox,
                   ArchiveSource& source, std::string name, const archive::TimeRange& range)
      : state_(state),
        view_(view),
        messageBox_(messageBox),
        source_(source),
        name_(std::move(name)),
        range_(range),
        sink_(state.records),
        handOver_(std::make_shared<ArchiveHandOver>()) {}

  // Starts the reading thread, which wakes `loop` whenever it handed
  // something over. The thread owns what it uses: its copy of the name and
  // range, and the hand-over; it reaches the window only through the link,
  // which drops what it posts once the reading is let go.
  void start(LoadLoop& loop) {
    reader_.start(
        [&loop, handOver = handOver_, name = name_, range = range_](BackgroundCall::Link& link) {
          ReadArchiveFrames(name, range, *handOver,
                            [&loop, &link] { link.post([&loop] { loop.wake(); }); });
        },
        [handOver = handOver_] {
          {
            const std::lock_guard lock(handOver->mutex);
            handOver->stop = true;
            handOver->room.notify_all();
          }
          handOver->archiveStop.stop();
        });
  }

  Step step(LoadLoop& loop) override;
  void end(End end) override;
  bool opened() const { return opened_; }

 private:
  void beginLoad();
  void refuse(const QString& text) { Refuse(messageBox_, view_, text); }

  DecoderState& state_;
  OpenView& view_;
  MessageBox& messageBox_;
  ArchiveSource& source_;
  const std::string name_;
  const archive::TimeRange range_;
  StoreSink sink_;
  std::shared_ptr<ArchiveHandOver> handOver_;
  BackgroundCall reader_;
  archive::TimeRange span_;  // the range, its open ends at the archive's first and last time
  bool opened_ = false;
  bool storeFull_ = false;
  ArchiveLoad result_;
  std::vector<ArchiveFrameCopy> batch_;
  std::size_t taken_ = 0;  // frames of batch_ loaded
};

// The archive is open: the window empties for its records.
void ArchiveRangeLoad::beginLoad() {
  opened_ = true;
  view_.SetParameterCaptions();
  view_.clearValueBoxes();
  state_.records.ClearRecordStore();
  // Exports and captures go beside an archive file, as beside a log; a
  // server's archive has no folder, so they name no input file.
  state_.currentLogPath = archive::IsPostgresArchiveName(name_) ? std::string() : name_;
  source_ = {name_, range_};
  view_.showStatus({Shown(archive::ShownArchiveName(name_)), {}});
}

LoadSource::Step ArchiveRangeLoad::step(LoadLoop& loop) {
  ArchiveHandOver& handOver = *handOver_;
  if (!opened_) {
    bool opened = false;
    bool ended = false;
    {
      const std::lock_guard lock(handOver.mutex);
      opened = handOver.opened;
      ended = handOver.ended;
      span_ = handOver.span;
    }
    if (!opened) return ended ? Step::Done : Step::Wait;
    beginLoad();
  }
  // The progress is the share of the range's time read, in doubles: the
  // ends of a range lie further apart than a 64-bit difference reaches.
  const double span =
      std::max(1.0, static_cast<double>(span_.toMs) - static_cast<double>(span_.fromMs));
  // A step takes one batch at most, so that the progress moves with each.
  if (taken_ == batch_.size()) {
    const std::lock_guard lock(handOver.mutex);
    if (handOver.batches.empty()) return handOver.ended ? Step::Done : Step::Wait;
    batch_ = std::move(handOver.batches.front());
    handOver.batches.pop_front();
    taken_ = 0;
    handOver.room.notify_all();
  }
  while (taken_ < batch_.size()) {
    const ArchiveFrameCopy& frame = batch_[taken_++];
    AddArchivedRecord(sink_, TelemetryBytes(frame.bytes, sizeof frame.bytes), frame.timeMs,
                      result_);
    if (!storeFull_ && state_.records.recordCount() == kRecordCapacity) {
      // The records show while the frames beyond the store are counted.
      storeFull_ = true;
      view_.setBusy(false);
      view_.UpdateAfterLog();
      view_.setBusy(true);
    }
    const double share =
        (static_cast<double>(frame.timeMs) - static_cast<double>(span_.fromMs)) / span;
    loop.progress(static_cast<int>(std::clamp(share, 0.0, 1.0) * 100));
    if (loop.due()) break;
  }
  return Step::More;
}

void ArchiveRangeLoad::end(End) {
  // What the reading came to is taken before it is let go: a store stopped
  // then says so, which is no outcome of the load.
  std::string error;
  bool openFailed = false;
  bool ended = false;
  {
    const std::lock_guard lock(handOver_->mutex);
    error = handOver_->error;
    openFailed = handOver_->openFailed;
    ended = handOver_->ended && handOver_->batches.empty() && taken_ == batch_.size();
  }
  reader_.abandon();

  const std::string shownName = archive::ShownArchiveName(name_);
  view_.setBusy(false);
  if (!opened_) {
    if (!ended)
      view_.showStatus({{}, "Loading cancelled: the archive was not opened", Shown(shownName)});
    else if (openFailed)
      refuse(Shown("Cannot open the archive " + shownName + ": " + error));
    else
      refuse(Shown("Cannot read the archive " + shownName + ": " + error));
    return;
  }
  view_.UpdateAfterLog();

  const QString skipped = Shown(SkippedFramesText(0, result_.notStored));
  if (!ended) {
    view_.showStatus({{},
                      QString("Loading cancelled: %1 records of the archive read")
                          .arg(result_.records + result_.notStored),
                      Shown(shownName)});
  } else if (!error.empty()) {
    view_.showStatus({Shown(shownName), Shown(" could not be read in full: " + error), skipped});
    refuse(Shown("Cannot read the archive " + shownName + ": " + error));
  } else if (result_.notStored > 0) {
    view_.showStatus({Shown(shownName), Shown(StoreFullOutcome(result_.notStored)), skipped});
  }
}

}  // namespace

void OpenArchiveCommand::load(const std::string& name, const archive::TimeRange& range) {
  // Nothing of the window changes before the archive is open but the wait
  // cursor and the progress with its Cancel, which acts while the archive
  // is opened too.
  view_.setBusy(true);
  ArchiveRangeLoad load(state_, view_, messageBox_, source_, name, range);
  load.start(loop_);
  loop_.run(load);
  opened_ = load.opened();
}

}  // namespace quorvex
