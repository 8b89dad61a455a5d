#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "live/kiss_stream_decoder.h"

namespace quorvex::archive {

// What a live reception stores (`follow --archive`, the window's "Receive
// from TNC…") and where it catches up from.
struct LiveArchiverSettings {
  std::string archive;        // the archive's name as given (a URI may hold a password)
  std::string station;        // the station of every reception
  std::int64_t windowMs = 0;  // the frame-identity window
  std::string recording;      // the live recording's path, where missed frames are found
  // How long the first attempt to reach a lost archive waits; each failed
  // attempt doubles it, up to the longest.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{60000};
  // Takes each line of news ("lost the archive …", "caught up …").
  std::function<void(const std::string&)> news;
  // For an archiver started by startOpening: told once the archive is open
  // ("") or cannot be opened (why not, as `start` tells it).
  std::function<void(const std::string& error)> opened;
  // Told once the thread has ended (finish collects the summary at once).
  std::function<void()> ended;
};

// Why `archive` cannot take the live reception recorded in `recording`, or
// "" when it can: a name the archive's rules refuse ("not an archive's name:
// …"), or the recording itself ("the archive … is the recording …; it was
// not written"). `recording` is already open.
std::string LiveArchiveProblem(const std::string& archive, const std::string& recording);

// The archive of a live reception: each frame the stream decoder hands over
// (KissStreamDecoder::setFrameObserver) is stored as a reception of the
// station at its reception time, by the rules of `archive import` of a KISS
// log, on a thread of its own, so that a slow or lost database never holds
// up reception or the recording.
//
// The frames queued since the last commit are stored and committed together
// as soon as the thread is free: one at a time while they come at a TNC's
// pace, a batch of those that came meanwhile under load. When the archive
// fails, the open batch is rolled back and the thread tries to open it again
// after a pause that doubles up to a minute; meanwhile frames are only noted
// as missed, since the recording holds them. Once the archive opens again,
// the part of the recording from the first missed frame on is imported by
// the routine of `archive import` (ImportFile), whose frame identity makes a
// frame stored twice count as a duplicate, never a second frame.
class LiveArchiver {
 public:
  // Opens the archive (created when missing) and starts the thread; false,
  // with the reason in `error`, when it cannot be opened.
  bool start(LiveArchiverSettings settings, std::string& error);
  // As `start`, for a thread that must not wait for a database: the archive
  // is opened on the archiver's own thread, which tells the outcome through
  // `settings.opened`; frames taken before it is open are caught up from the
  // recording.
  void startOpening(LiveArchiverSettings settings);

  // For the decoder's observer: takes a frame (called on the receiving
  // thread; never waits for the database).
  void frame(const KissStreamDecoder::ReceivedFrame& frame);

  // What became of the frames at the end of a run.
  struct Summary {
    std::uint64_t stored = 0;      // new receptions stored, live or caught up
    std::uint64_t duplicates = 0;  // receptions the archive held already
    std::uint64_t bad = 0;         // frames too long or without a readable time
    std::uint64_t lost = 0;        // neither recorded nor stored
    bool behind = false;           // frames the recording holds are missing
    std::uint64_t behindFrom = 0;  // from this byte of the recording on
    bool finished = true;          // false: the database did not answer in time
  };
  // Stores and commits what is queued and ends the thread; a catch-up under
  // way stops. Waits at most `grace` for a database that does not answer,
  // then leaves the thread behind (the process ends soon after, or the
  // caller cancels it).
  Summary finish(std::chrono::milliseconds grace);
  // Asks the thread to store what is queued and end, and returns at once;
  // `settings.ended` tells when it has, after which finish(0) collects the
  // summary without waiting.
  void requestFinish();
  // Any thread: a database's wait under way (an opening, a statement) gives
  // up at once; what was not committed is in the recording.
  void cancel();

  // The report of a run that ended with `summary`: "12 receptions stored in
  // the archive NAME (3 held already); 1 frame not archived (…)", then a
  // line for each fault (the archive did not answer within `grace`, lacks
  // frames of the recording, frames neither recorded nor archived). Names as
  // ShownArchiveName and the recording made visible.
  struct Report {
    std::vector<std::string> lines;
    bool failed = false;  // a line beyond the first
  };
  static Report Reported(const Summary& summary, const std::string& archive,
                         const std::string& recording, std::chrono::milliseconds grace);
  // "cannot open the archive NAME: WHY".
  static std::string CannotOpenText(std::string_view shownArchive, std::string_view why);

  LiveArchiver();
  ~LiveArchiver();
  LiveArchiver(const LiveArchiver&) = delete;
  LiveArchiver& operator=(const LiveArchiver&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex::archive
