#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "live/kiss_stream_decoder.h"

namespace quorvex::cli {

// What `follow --archive` stores and where it catches up from.
struct FollowArchiveSettings {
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
};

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
class FollowArchive {
 public:
  // Opens the archive (created when missing) and starts the thread; false,
  // with the reason in `error`, when it cannot be opened.
  bool start(FollowArchiveSettings settings, std::string& error);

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
  // then leaves the thread behind (the process ends soon after).
  Summary finish(std::chrono::milliseconds grace);

  FollowArchive();
  ~FollowArchive();
  FollowArchive(const FollowArchive&) = delete;
  FollowArchive& operator=(const FollowArchive&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex::cli
