#include "cli/follow_archive.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/archive_import.h"
#include "archive/archive_store.h"
#include "archive/frame_readers.h"
#include "archive/postgres_archive.h"
#include "archive/time_text.h"
#include "base/posix_io.h"
#include "cli/command_files.h"
#include "decoder/kiss_splitter.h"

namespace quorvex::cli {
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

std::string Seconds(std::chrono::milliseconds wait) {
  return std::to_string((wait.count() + 999) / 1000) + " s";
}

std::string Frames(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

struct FollowArchive::Shared {
  FollowArchiveSettings settings;
  std::string shownArchive, shownRecording, source;
  std::unique_ptr<ArchiveStore> store;  // the worker's alone once it runs
  std::atomic<bool> stopRequested{false};
  bool started = false, finished = false;  // the owner's alone
  // The worker, the owner's alone: joined when it ends in time, so that it
  // has ended (its database library's per-thread state freed with it) before
  // the program does; left behind when the database does not answer.
  std::thread worker;

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex:
  std::deque<QueuedFrame> queue;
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
  bool reopen(std::string& why);
  void lose(const ArchiveError& why, const std::vector<QueuedFrame>& batch,
            std::optional<std::uint64_t> catchFrom, std::chrono::milliseconds retry);
};

FollowArchive::FollowArchive() : shared_(std::make_shared<Shared>()) {}

FollowArchive::~FollowArchive() {
  // A run that ends before its reception began gives the thread a moment
  // to close the archive.
  if (shared_->started && !shared_->finished) finish(std::chrono::seconds(2));
}

bool FollowArchive::start(FollowArchiveSettings settings, std::string& error) {
  Shared& shared = *shared_;
  shared.shownArchive = Shown(archive::MaskedArchiveName(settings.archive));
  shared.shownRecording = Shown(settings.recording);
  // Receptions name the recording, as an import of it does.
  shared.source = archive::ImportSource(settings.recording);
  shared.settings = std::move(settings);
  try {
    shared.store =
        archive::OpenArchiveByName(shared.settings.archive, archive::OpenMode::ReadWriteCreate);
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

void FollowArchive::frame(const KissStreamDecoder::ReceivedFrame& frame) {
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
  if (!shared.connected || shared.queue.size() >= kQueuedFrames) {
    if (frame.recorded)
      shared.missed(frame.recordedAt);
    else
      ++shared.summary.lost;
    return;
  }
  QueuedFrame queued;
  queued.ax25.assign(ax25->begin(), ax25->end());
  queued.timeMs = *time;
  queued.recorded = frame.recorded;
  // The data frame follows its timestamp frame and ends one FEND before the end.
  const std::uint64_t size = EscapedSize(frame.head.first(frame.length));
  queued.offset = frame.recorded && frame.recordingEnd > size ? frame.recordingEnd - 1 - size : 0;
  queued.recordedAt = frame.recordedAt;
  shared.queue.push_back(std::move(queued));
  shared.wake.notify_one();
}

FollowArchive::Summary FollowArchive::finish(std::chrono::milliseconds grace) {
  Shared& shared = *shared_;
  shared.finished = true;
  std::unique_lock lock(shared.mutex);
  shared.stopping = true;
  shared.stopRequested = true;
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

bool FollowArchive::Shared::reopen(std::string& why) {
  try {
    store = archive::OpenArchiveByName(settings.archive, archive::OpenMode::ReadWriteCreate);
    return true;
  } catch (const ArchiveError& error) {
    why = error.message;
    return false;
  }
}

void FollowArchive::Shared::lose(const ArchiveError& why, const std::vector<QueuedFrame>& batch,
                                 std::optional<std::uint64_t> catchFrom,
                                 std::chrono::milliseconds retry) {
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
    for (const QueuedFrame& frame : queue) abandon(frame);
    queue.clear();
  }
  // Told outside the lock: a slow standard error never holds up reception.
  std::string reason = why.message;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  if (why.fileGone)
    tell("lost the archive " + shownArchive + ": " + reason + "; no more frames go to it in this " +
         "run, they go on to " + shownRecording);
  else
    tell("lost the archive " + shownArchive + ": " + reason + "; frames go on to " +
         shownRecording + ", trying again in " + Seconds(retry));
}

void FollowArchive::Shared::run() {
  std::chrono::milliseconds retry = settings.firstRetry;
  auto nextAttempt = std::chrono::steady_clock::now();
  std::string toldWhy, why;
  for (;;) {
    std::vector<QueuedFrame> batch;
    std::optional<std::uint64_t> catchFrom;
    std::uint64_t catchTo = 0;
    bool online = false;
    bool tellUnreadable = false;
    std::string unreadable;
    {
      std::unique_lock lock(mutex);
      if (connected)
        wake.wait(lock, [&] {
          return stopping || !queue.empty() || (behindFrom.has_value() && !catchUpImpossible);
        });
      else if (gone)
        wake.wait(lock, [&] { return stopping; });
      else
        wake.wait_until(lock, nextAttempt, [&] { return stopping; });
      online = connected;
      if (stopping && (!online || queue.empty())) break;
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
          for (const QueuedFrame& frame : queue)
            if (frame.recorded) missed(frame.recordedAt);
          catchFrom = behindFrom;
          catchTo = recordingEnd;
          behindFrom.reset();
          std::erase_if(queue, [](const QueuedFrame& frame) { return frame.recorded; });
        }
        while (!queue.empty() && batch.size() < kBatchFrames) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
      }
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
        if (!toldWhy.empty())
          tell("the archive " + shownArchive + " answers again; catching up from " +
               shownRecording);
        toldWhy.clear();
      } else {
        nextAttempt = std::chrono::steady_clock::now() + retry;
        // A reason told once is not told again at every attempt.
        if (why != toldWhy)
          tell("cannot reach the archive " + shownArchive + ": " + why + "; trying again in " +
               Seconds(retry));
        toldWhy = why;
        retry = std::min(retry * 2, settings.longestRetry);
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
      retry = settings.firstRetry;
      std::lock_guard lock(mutex);
      summary.stored += counts.newReceptions;
      summary.duplicates += counts.duplicates;
    } catch (const ArchiveError& error) {
      nextAttempt = std::chrono::steady_clock::now() + retry;
      lose(error, batch, catchFrom, retry);
      retry = std::min(retry * 2, settings.longestRetry);
    }
  }
  {
    std::lock_guard lock(mutex);
    // Frames still queued at a stop while the archive was lost are in the recording.
    for (const QueuedFrame& frame : queue) abandon(frame);
    queue.clear();
  }
  store.reset();
  std::lock_guard lock(mutex);
  done = true;
  wake.notify_all();
}

}  // namespace quorvex::cli
