#include "archive/live/live_archiver.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/readers/frame_readers.h"
#include "archive/readers/time_text.h"
#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "base/bounded_hand_over.h"
#include "base/posix_io.h"
#include "base/repeat_hold_back.h"
#include "base/retry_back_off.h"
#include "base/told_counts.h"
#include "decoder/kiss_splitter.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

using archive::ArchiveError;
using archive::ArchiveStore;

// Frames waiting for the database at most (about 5 MiB); beyond that a frame
// is only noted as missed, to be caught up from the recording.
constexpr std::size_t kQueuedFrames = 10'000;
// Frames stored in one transaction at most.
constexpr std::size_t kBatchFrames = 1'000;

struct QueuedFrame {
  std::vector<std::uint8_t> ax25;
  std::int64_t timeMs = 0;
  std::uint64_t offset = 0;      // the data frame's place in the recording
  std::uint64_t recordedAt = 0;  // where its timestamp frame begins there
  bool recorded = false;
};

// Bytes a frame takes in a log between its two FENDs.
std::size_t EscapedSize(std::span<const std::uint8_t> frame) {
  std::size_t size = frame.size();
  for (const std::uint8_t byte : frame) size += byte == kFend || byte == kFesc;
  return size;
}

// Whether the recording can be read for a catch-up; else why not.
bool Readable(const std::string& path, std::string& why) {
  const RegularFile file = OpenRegularFile(path);
  if (file.fd.valid()) return true;
  why = file.notRegular ? "not a regular file" : std::strerror(file.error);
  return false;
}

std::string Shown(std::string_view text) {
  return VisibleText(text);
}

std::string Frames(std::uint64_t count) {
  return Count(count, "frame", "frames");
}

// Whether the SQLite archive `archive` is the file `recording` already open.
bool SameFile(const std::string& archive, const std::string& recording) {
  struct stat a {}, r {};
  return !IsPostgresArchiveName(archive) && ::stat(archive.c_str(), &a) == 0 &&
         ::stat(recording.c_str(), &r) == 0 && a.st_dev == r.st_dev && a.st_ino == r.st_ino;
}

}  // namespace

std::string LiveArchiveProblem(const std::string& archive, const std::string& recording) {
  if (std::string refusal = ArchiveNameRefusal(archive); !refusal.empty()) return refusal;
  if (SameFile(archive, recording))
    return "the archive " + ShownArchiveName(archive) + " is the recording " + Shown(recording) +
           "; it was not written";
  return "";
}

LiveArchiver::Report LiveArchiver::Reported(const Summary& stored, const std::string& archive,
                                            const std::string& recording,
                                            std::chrono::milliseconds grace) {
  const std::string shownArchive = ShownArchiveName(archive);
  const std::string recordName = Shown(recording);
  Report report;
  std::string line = std::to_string(stored.stored) +
                     (stored.stored == 1 ? " reception" : " receptions") +
                     " stored in the archive " + shownArchive;
  if (stored.duplicates > 0) line += " (" + std::to_string(stored.duplicates) + " held already)";
  if (stored.bad > 0)
    line += "; " + Frames(stored.bad) + " not archived (too long or without a reception time)";
  report.lines.push_back(line);
  if (!stored.finished)
    report.lines.push_back("the archive " + shownArchive + " did not answer within " +
                           WaitText(std::chrono::ceil<std::chrono::seconds>(grace)) + "; what it had not committed is in " + recordName);
  if (stored.behind)
    report.lines.push_back("the archive " + shownArchive + " lacks the frames of " + recordName +
                           " from byte " + std::to_string(stored.behindFrom) +
                           " on; archive import of the recording with this --station adds them");
  if (stored.lost > 0)
    report.lines.push_back(Frames(stored.lost) + " neither recorded nor archived");
  report.failed = report.lines.size() > 1;
  return report;
}

std::string LiveArchiver::CannotOpenText(std::string_view shownArchive, std::string_view why) {
  return "cannot open the archive " + std::string(shownArchive) + ": " + std::string(why);
}

struct LiveArchiver::Shared {
  LiveArchiverSettings settings;
  std::string shownArchive, shownRecording, source;
  // Cancels the store's waits on its database (cancel()); every store is
  // opened with it, so it outlives them.
  ArchiveStop stop;
  std::unique_ptr<ArchiveStore> store;  // the worker's alone once it runs
  std::atomic<bool> stopRequested{false};
  bool openFirst = false;  // the thread opens the archive (startOpening)
  bool started = false, finished = false;  // the owner's alone
  // The worker, the owner's alone: joined when it ends in time, so that it
  // has ended (its database library's per-thread state freed with it) before
  // the program does; left behind when the database does not answer.
  std::thread worker;

  // The frames for the worker. A frame is offered under `mutex`, while the
  // archive is connected, and never waits for room: a full queue notes it
  // as missed.
  BoundedHandOver<QueuedFrame> queue{kQueuedFrames};
  // Frames taken out of the queue for a catch-up that it does not cover;
  // the worker's alone, stored before those that wait in the queue.
  std::deque<QueuedFrame> carried;

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex:
  bool connected = false;
  bool stopping = false;
  bool catchUpImpossible = false;  // the recording cannot be read
  // The archive's file was deleted or moved away while open: nothing more
  // goes to it in this run (a new file at its name would split the archive).
  bool gone = false;
  bool done = false;
  std::optional<std::uint64_t> behindFrom;  // the first byte of the recording not stored
  std::uint64_t recordingEnd = 0;           // behind the last frame recorded
  Summary summary;

  void tell(const std::string& line) const {
    if (settings.news) settings.news(line);
  }
  // Notes a frame the archive does not get now; the recording holds it. Under the lock.
  void missed(std::uint64_t recordedAt) {
    behindFrom = std::min(behindFrom.value_or(recordedAt), recordedAt);
  }
  // A queued frame that will not be stored now. Under the lock.
  void abandon(const QueuedFrame& frame) {
    if (frame.recorded)
      missed(frame.recordedAt);
    else
      ++summary.lost;
  }
  void run();
  void end();
  bool reopen(std::string& why);
  void lose(const ArchiveError& why, const std::vector<QueuedFrame>& batch,
            std::optional<std::uint64_t> catchFrom, RetryBackOff::Clock::duration retry);
};

LiveArchiver::LiveArchiver() : shared_(std::make_shared<Shared>()) {}

LiveArchiver::~LiveArchiver() {
  // A run that ends before its reception began gives the thread a moment
  // to close the archive.
  if (shared_->started && !shared_->finished) finish(std::chrono::seconds(2));
}

bool LiveArchiver::start(LiveArchiverSettings settings, std::string& error) {
  Shared& shared = *shared_;
  shared.shownArchive = ShownArchiveName(settings.archive);
  shared.shownRecording = Shown(settings.recording);
  // Receptions name the recording, as an import of it does.
  shared.source = archive::ImportSource(settings.recording);
  shared.settings = std::move(settings);
  try {
    shared.store = archive::OpenArchiveByName(shared.settings.archive,
                                              archive::OpenMode::ReadWriteCreate, &shared.stop);
  } catch (const ArchiveError& failure) {
    error = failure.message;
    shared.done = true;
    return false;
  }
  shared.connected = true;
  shared.started = true;
  shared.worker = std::thread([shared = shared_] { shared->run(); });
  return true;
}

void LiveArchiver::startOpening(LiveArchiverSettings settings) {
  Shared& shared = *shared_;
  shared.shownArchive = ShownArchiveName(settings.archive);
  shared.shownRecording = Shown(settings.recording);
  shared.source = archive::ImportSource(settings.recording);
  shared.settings = std::move(settings);
  shared.openFirst = true;
  shared.started = true;
  shared.worker = std::thread([shared = shared_] { shared->run(); });
}

void LiveArchiver::requestFinish() {
  Shared& shared = *shared_;
  std::lock_guard lock(shared.mutex);
  shared.stopping = true;
  shared.stopRequested = true;
  // The worker stores what waits in the queue, then ends.
  shared.queue.close();
  shared.wake.notify_all();
}

void LiveArchiver::cancel() {
  shared_->stopRequested = true;
  shared_->stop.stop();
}

void LiveArchiver::frame(const KissStreamDecoder::ReceivedFrame& frame) {
  Shared& shared = *shared_;
  bool tooLong = false;
  const std::optional<std::span<const std::uint8_t>> ax25 =
      archive::ArchivedAx25(frame.head, frame.length, tooLong);
  // The time as an import of the recording reads it: the clock's, or the
  // stream's time written in front of the frame.
  const std::optional<std::int64_t> time =
      frame.clockMs ? frame.clockMs : archive::ArchivedReceptionTime(frame.rxTime);
  std::lock_guard lock(shared.mutex);
  if (frame.recorded) shared.recordingEnd = frame.recordingEnd;
  if (tooLong || (ax25 && !time)) {
    ++shared.summary.bad;
    return;
  }
  if (!ax25) return;
  QueuedFrame queued;
  queued.ax25.assign(ax25->begin(), ax25->end());
  queued.timeMs = *time;
  queued.recorded = frame.recorded;
  // The data frame follows its timestamp frame and ends one FEND before the end.
  const std::uint64_t size = EscapedSize(frame.head.first(frame.length));
  queued.offset = frame.recorded && frame.recordingEnd > size ? frame.recordingEnd - 1 - size : 0;
  queued.recordedAt = frame.recordedAt;
  if (!shared.connected || !shared.queue.offer(std::move(queued))) shared.abandon(queued);
}

LiveArchiver::Summary LiveArchiver::finish(std::chrono::milliseconds grace) {
  Shared& shared = *shared_;
  shared.finished = true;
  std::unique_lock lock(shared.mutex);
  shared.stopping = true;
  shared.stopRequested = true;
  // The worker stores what waits in the queue, then ends.
  shared.queue.close();
  shared.wake.notify_all();
  shared.summary.finished =
      shared.wake.wait_for(lock, grace, [&] { return shared.done; });
  Summary summary = shared.summary;
  summary.behind = shared.behindFrom.has_value();
  summary.behindFrom = shared.behindFrom.value_or(0);
  lock.unlock();
  if (!shared.worker.joinable()) return summary;
  if (summary.finished)
    shared.worker.join();  // it returns just after `done`
  else
    shared.worker.detach();
  return summary;
}

bool LiveArchiver::Shared::reopen(std::string& why) {
  try {
    store = archive::OpenArchiveByName(settings.archive, archive::OpenMode::ReadWriteCreate, &stop);
    return true;
  } catch (const ArchiveError& error) {
    why = error.message;
    return false;
  }
}

void LiveArchiver::Shared::lose(const ArchiveError& why, const std::vector<QueuedFrame>& batch,
                                std::optional<std::uint64_t> catchFrom,
                                RetryBackOff::Clock::duration retry) {
  try {
    store->rollback();
  } catch (const ArchiveError&) {
    // The connection is gone; so is the batch.
  }
  // Closed now: a file moved away gets what was committed to it.
  store.reset();
  {
    std::lock_guard lock(mutex);
    connected = false;
    gone = why.fileGone;
    if (catchFrom) missed(*catchFrom);
    // The batch and what waits behind it are in the recording (or lost).
    for (const QueuedFrame& frame : batch) abandon(frame);
    for (const QueuedFrame& frame : carried) abandon(frame);
    for (const QueuedFrame& frame : queue.drain()) abandon(frame);
    carried.clear();
  }
  // Told outside the lock: a slow standard error never holds up reception.
  std::string reason = why.message;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  if (why.fileGone)
    tell("lost the archive " + shownArchive + ": " + reason + "; no more frames go to it in this " +
         "run, they go on to " + shownRecording);
  else
    tell("lost the archive " + shownArchive + ": " + reason + "; frames go on to " +
         shownRecording + ", trying again in " + WaitText(retry));
}

void LiveArchiver::Shared::run() {
  if (openFirst) {
    std::string why;
    const bool open = !stop.stopped() && reopen(why);
    if (open) {
      std::lock_guard lock(mutex);
      connected = true;
    }
    if (settings.opened) settings.opened(open ? "" : why.empty() ? "stopped" : why);
    if (!open) {
      end();
      return;
    }
  }
  RetryBackOff retry(settings.firstRetry, settings.longestRetry);
  // A reason told once is not told again at every attempt, only once the
  // archive answered meanwhile.
  RepeatHoldBack unreachable(RepeatHoldBack::kForever);
  bool toldUnreachable = false;
  std::string why;
  for (;;) {
    std::vector<QueuedFrame> batch;
    std::optional<std::uint64_t> catchFrom;
    std::uint64_t catchTo = 0;
    bool online = false;
    bool tellUnreadable = false;
    std::string unreadable;
    {
      std::unique_lock lock(mutex);
      if (gone)
        wake.wait(lock, [&] { return stopping; });
      else if (!connected)
        wake.wait_until(lock, retry.nextAttempt(), [&] { return stopping; });
      online = connected;
      if (stopping && !online) break;
      if (online) {
        // Nothing the archive can do brings back frames a recording that
        // cannot be read holds; the frames queued are stored as they are.
        if (behindFrom && !stopping && !catchUpImpossible &&
            !Readable(settings.recording, unreadable)) {
          catchUpImpossible = true;
          tellUnreadable = true;
        }
        // A catch-up covers the recording up to its end now, which takes in
        // every recorded frame waiting in the queue.
        if (behindFrom && !stopping && !catchUpImpossible) {
          // Frames queued before the first missed one (a full queue) are
          // taken out of the queue too, so the catch-up starts at them.
          for (QueuedFrame& frame : queue.drain()) {
            if (frame.recorded)
              missed(frame.recordedAt);
            else
              carried.push_back(std::move(frame));
          }
          catchFrom = behindFrom;
          catchTo = recordingEnd;
          behindFrom.reset();
        }
      }
    }
    if (online) {
      while (!carried.empty() && batch.size() < kBatchFrames) {
        batch.push_back(std::move(carried.front()));
        carried.pop_front();
      }
      // With nothing else to do, waits for frames (taken outside the lock,
      // under which they are offered); a frame missed meanwhile comes only
      // from a full queue, which ends the wait at once.
      if (batch.empty() && !catchFrom &&
          queue.take(batch, kBatchFrames) == BoundedHandOver<QueuedFrame>::Taken::Closed)
        break;
    }

    if (!online) {
      if (reopen(why)) {
        {
          std::lock_guard lock(mutex);
          connected = true;
        }
        // The pause goes on doubling until a batch is stored: an archive
        // that opens but cannot store (a full disk) is not tried every
        // second.
        if (toldUnreachable)
          tell("the archive " + shownArchive + " answers again; catching up from " +
               shownRecording);
        toldUnreachable = false;
        unreachable.forget();
      } else {
        const auto wait = retry.failed();
        if (unreachable.pass(why)) {
          tell("cannot reach the archive " + shownArchive + ": " + why + "; trying again in " +
               WaitText(wait));
          toldUnreachable = true;
        }
      }
      continue;
    }

    // Said once, and left to the end of the run's report.
    if (tellUnreadable)
      tell("cannot catch up the archive " + shownArchive + " from " + shownRecording + ": " +
           unreadable);
    try {
      if (catchFrom) {
        archive::ImportOptions options;
        options.station = settings.station;
        options.windowMs = settings.windowMs;
        options.format = archive::InputFormat::Kiss;
        options.fromByte = *catchFrom;
        options.toByte = catchTo;
        options.stopRequested = [this] { return stopRequested.load(); };
        const archive::FileImport result = archive::ImportFile(*store, settings.recording, options);
        {
          std::lock_guard lock(mutex);
          // The batches committed before a failure are stored all the same.
          summary.stored += result.counts.newReceptions;
          summary.duplicates += result.counts.duplicates;
          // A stopped catch-up leaves its start to the next run.
          if (result.stopped) missed(*catchFrom);
        }
        if (!result.error.empty()) {
          ArchiveError failure{result.error};
          failure.fileGone = result.archiveGone;
          throw failure;
        }
        if (!result.stopped)
          tell("caught up with the archive " + shownArchive + ": " +
               Frames(result.counts.newReceptions) + " added from " + shownRecording + " (" +
               std::to_string(result.counts.duplicates) + " held already)");
        catchFrom.reset();
      }
      archive::AddCounts counts;
      for (const QueuedFrame& frame : batch)
        counts.add(store->add({frame.ax25, settings.station, frame.timeMs, source, frame.offset},
                              settings.windowMs));
      counts.add(store->flush());
      store->commit();
      retry.succeeded();
      std::lock_guard lock(mutex);
      summary.stored += counts.newReceptions;
      summary.duplicates += counts.duplicates;
    } catch (const ArchiveError& error) {
      lose(error, batch, catchFrom, retry.failed());
    }
  }
  {
    std::lock_guard lock(mutex);
    // Frames still queued at a stop while the archive was lost are in the recording.
    for (const QueuedFrame& frame : carried) abandon(frame);
    for (const QueuedFrame& frame : queue.drain()) abandon(frame);
    carried.clear();
  }
  store.reset();
  end();
}

void LiveArchiver::Shared::end() {
  {
    std::lock_guard lock(mutex);
    done = true;
    wake.notify_all();
  }
  if (settings.ended) settings.ended();
}

}  // namespace quorvex::archive
