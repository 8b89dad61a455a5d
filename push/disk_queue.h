#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/posix_io.h"

namespace quorvex::push {

// Batches that wait on disk while the endpoint cannot take them, oldest
// first: one file per batch in a folder of their own, named by a sequence
// number and the batch's line count ("00000000000000000042_5000.lines").
// Each file is written under a temporary name, flushed and renamed, so a
// batch is there whole or not at all, also after a crash; the order and
// content survive a restart of the program. The folder holds at most
// `limitBytes` of batches: a batch that does not fit pushes out the oldest
// ones, which are lost and reported. A lock on the folder keeps a second
// program from sending the same batches.
//
// A queue belongs to one destination (QueueDestination: the endpoint's URL
// and database, its credentials named without their secrets), recorded in
// the file "destination" beside the batches: a program sending elsewhere
// does not take batches waiting for another destination, and takes over an
// empty queue.
class DiskQueue {
 public:
  struct Dropped {
    std::uint64_t batches = 0;
    std::uint64_t lines = 0;
  };

  // Opens the folder for the batches of `destination`, making it (and its
  // parents, mode 0700) where missing. False, with the reason in error(),
  // when it cannot be used: not a folder, not writable, in use by another
  // program, or holding batches of another destination (heldForAnother()).
  bool open(const std::string& folder, std::uint64_t limitBytes, const std::string& destination);
  const std::string& error() const { return error_; }
  // After open() failed since the batches are another destination's: that
  // destination, "" where its record could not be read; lines() counts them.
  bool heldForAnother() const { return heldForAnother_; }
  const std::string& heldFor() const { return heldFor_; }
  // Batches found without a record of their destination, as an earlier
  // version left them: open() took them for `destination`.
  bool tookUnrecorded() const { return tookUnrecorded_; }

  bool empty() const { return files_.empty(); }
  std::uint64_t batches() const { return files_.size(); }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t limitBytes() const { return limitBytes_; }

  // Adds a batch of `lineCount` lines behind the others, first dropping the
  // oldest batches until it fits (`dropped` counts them, and the new batch
  // itself where it is larger than the whole limit). False, with the reason
  // in error(), when it could not be written.
  bool push(std::string_view batch, std::uint64_t lineCount, Dropped& dropped);
  // The oldest batch and its line count; false when it cannot be read (it
  // is then dropped: a damaged file must not stop the queue for ever).
  bool readFront(std::string& batch, std::uint64_t& lineCount);
  // Removes the oldest batch once it is sent.
  void popFront();

 private:
  struct Entry {
    std::uint64_t sequence;
    std::uint64_t lines;
    std::uint64_t bytes;
    std::string name;
  };
  bool fail(const std::string& what, int error);
  bool recordDestination(const std::string& destination);

  FileDescriptor folder_;
  FileDescriptor lock_;
  std::string shownFolder_;
  std::deque<Entry> files_;
  std::uint64_t limitBytes_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t lines_ = 0;
  std::uint64_t nextSequence_ = 0;
  std::string error_;
  bool heldForAnother_ = false;
  std::string heldFor_;
  bool tookUnrecorded_ = false;
};

// Where batches wait unless the user names a folder: quorvex/push-queue
// under $XDG_STATE_HOME, or under ~/.local/state. "" when neither is set.
std::string DefaultQueueFolder();

}  // namespace quorvex::push
