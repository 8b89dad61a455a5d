/*
 * Keeps batches as files in one folder and rebuilds the queue's order, counts and destination from
 * that folder when it is opened. open() must come first: it makes and locks the folder, deletes
 * unfinished temporary files, loads the batch files sorted by sequence into files_, and sets
 * bytes_, lines_ and nextSequence_ before checking the recorded destination. push(), readFront()
 * and popFront() then keep files_ and both totals in step with the disk. Every file is written
 * under a ".tmp-" name, flushed and renamed into place.
 */
#include "push/disk_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvex::push {
namespace {

constexpr const char* kSuffix = ".lines";
constexpr const char* kLockName = "lock";
constexpr const char* kDestinationName = "destination";
// Longer than any destination a URL of reasonable length gives.
constexpr std::size_t kDestinationLimit = 16384;
// The width of the zero-padded sequence at the start of each batch name.
constexpr std::size_t kSequenceDigits = 20;

// Makes `path` and its missing parents, each mode 0700.
int MakeFolders(const std::string& path) {
  // Each prefix ending before a '/', and then the whole path, is made in turn, so "/a/b" makes
  // "/a" and then "/a/b". A part that already exists (EEXIST) counts as made; any other failure
  // returns its errno.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Reads "SEQUENCE_LINES.lines"; false for any other name.
bool ParseName(const std::string& name, std::uint64_t& sequence, std::uint64_t& lines) {
  const std::size_t suffix = std::strlen(kSuffix);
  // The '_' must sit right after the 20 sequence digits, at least one line-count digit must follow
  // it, and the name must end in ".lines".
  if (name.size() <= kSequenceDigits + 1 + suffix || name[kSequenceDigits] != '_' ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return false;
  // An empty run, more than 20 digits or any non-digit fails the whole name.
  auto number = [&](std::size_t from, std::size_t to, std::uint64_t& value) {
    if (to - from > 20 || to == from) return false;
    value = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return true;
  };
  return number(0, kSequenceDigits, sequence) &&
         number(kSequenceDigits + 1, name.size() - suffix, lines);
}

std::string NameOf(std::uint64_t sequence, std::uint64_t lines) {
  // Sequence 42 with 5000 lines gives "00000000000000000042_5000.lines"; the padding puts the '_'
  // where ParseName looks for it.
  char name[64];
  std::snprintf(name, sizeof name, "%020llu_%llu%s", static_cast<unsigned long long>(sequence),
                static_cast<unsigned long long>(lines), kSuffix);
  return name;
}

// The destination recorded in the open folder `folder`: nothing when there
// is no record, "" when it cannot be read or is no record.
std::optional<std::string> RecordedDestination(int folder) {
  // O_NOFOLLOW and O_NONBLOCK, together with the regular-file check below, keep a link, FIFO or
  // device under this name from being read as the record.
  FileDescriptor file(
      ::openat(folder, kDestinationName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return std::string();
  }
  struct stat info {};
  std::string text;
  // The record must be one newline-terminated line of at most kDestinationLimit bytes. Reading one
  // byte past the limit lets the size check catch a longer file.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ReadAll(file.get(), text, kDestinationLimit + 1) != 0 || text.size() > kDestinationLimit ||
      text.empty() || text.back() != '\n')
    return std::string();
  text.pop_back();
  return text;
}

}  // namespace

bool DiskQueue::recordDestination(const std::string& destination) {
  // The record is written, flushed, closed and renamed over "destination", so a crash leaves
  // either the old record or the new one. On failure the temporary file is removed.
  const std::string temporary = std::string(".tmp-") + kDestinationName;
  FileDescriptor file(::openat(folder_.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return fail("cannot write in it", errno);
  int error = WriteAll(file.get(), destination + "\n");
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (error == 0) error = file.close();
  if (error == 0 &&
      ::renameat(folder_.get(), temporary.c_str(), folder_.get(), kDestinationName) != 0)
    error = errno;
  if (error != 0) {
    ::unlinkat(folder_.get(), temporary.c_str(), 0);
    return fail("cannot write in it", error);
  }
  ::fsync(folder_.get());
  return true;
}

bool DiskQueue::fail(const std::string& what, int error) {
  error_ = what + ": " + std::strerror(error);
  return false;
}

bool DiskQueue::open(const std::string& folder, std::uint64_t limitBytes,
                     const std::string& destination) {
  limitBytes_ = limitBytes;
  if (folder.empty()) {
    error_ = "no folder for the queue";
    return false;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    error_ = "not a folder";
    return false;
  }
  if (const int error = MakeFolders(folder); error != 0) return fail("cannot make it", error);
  folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) return fail("cannot open it", errno);
  lock_.reset(::openat(folder_.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_.valid()) return fail("cannot write in it", errno);
  // A lock held elsewhere fails at once (EWOULDBLOCK) instead of waiting. lock_ keeps it for as
  // long as the queue is open.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      error_ = "another quorvex-cli is sending from it";
      return false;
    }
    return fail("cannot lock it", errno);
  }

  // Batches left by an earlier run, in their order; a temporary file is a
  // batch whose writing was cut short and never counted.
  const int listFd = ::dup(folder_.get());
  // fdopendir takes ownership of its descriptor and closedir closes it, so a duplicate is listed
  // to keep folder_ open. The duplicate shares folder_'s position, which rewinddir resets.
  DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (listing == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return fail("cannot list it", errno);
  }
  ::rewinddir(listing);
  std::vector<Entry> found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(".tmp-", 0) == 0) {
      ::unlinkat(folder_.get(), name.c_str(), 0);
      continue;
    }
    Entry batch{0, 0, 0, name};
    // Names that are not batches, and batch names that are not regular files, are skipped and left
    // in place.
    if (!ParseName(name, batch.sequence, batch.lines)) continue;
    struct stat fileInfo {};
    if (::fstatat(folder_.get(), name.c_str(), &fileInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(fileInfo.st_mode))
      continue;
    batch.bytes = static_cast<std::uint64_t>(fileInfo.st_size);
    found.push_back(batch);
  }
  ::closedir(listing);
  // readdir gives no order, so sorting by sequence restores the order in which batches were
  // pushed.
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  files_.assign(found.begin(), found.end());
  for (const Entry& batch : files_) {
    bytes_ += batch.bytes;
    lines_ += batch.lines;
  }
  // With sequences 41 and 42 found, the next batch is 43; an empty folder starts again at 0.
  nextSequence_ = files_.empty() ? 0 : files_.back().sequence + 1;

  // Under the lock, so that two programs never both take the queue over.
  const std::optional<std::string> recorded = RecordedDestination(folder_.get());
  // An absent record never equals a destination, so only a matching record returns without
  // writing.
  if (recorded == destination) return true;
  // While batches wait, a record for another destination, or an unreadable one (""), refuses the
  // queue and gives up the lock. Batches with no record at all are taken over. An empty queue is
  // simply recorded anew for this destination.
  if (!files_.empty()) {
    if (recorded) {
      heldForAnother_ = true;
      heldFor_ = *recorded;
      error_ = "it holds lines for another destination";
      lock_.reset();
      return false;
    }
    tookUnrecorded_ = true;
  }
  return recordDestination(destination);
}

bool DiskQueue::push(std::string_view batch, std::uint64_t lineCount, Dropped& dropped) {
  // A batch larger than the whole limit is counted as dropped and never written, and push still
  // succeeds.
  if (batch.size() > limitBytes_) {
    ++dropped.batches;
    dropped.lines += lineCount;
    return true;
  }
  // With a limit of 100, batches of 50 and 40 queued and a 30-byte batch arriving, the 50 is
  // dropped, leaving 40 + 30 = 70.
  while (!files_.empty() && bytes_ + batch.size() > limitBytes_) {
    dropped.batches += 1;
    dropped.lines += files_.front().lines;
    popFront();
  }
  const std::string name = NameOf(nextSequence_, lineCount);
  const std::string temporary = ".tmp-" + name;
  // This follows the same write, flush and rename as the destination record. Any ".tmp-" file a
  // crash leaves behind is deleted by the next open().
  FileDescriptor file(::openat(folder_.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return fail("cannot write a batch", errno);
  int error = WriteAll(file.get(), batch);
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (error == 0) error = file.close();
  if (error == 0 && ::renameat(folder_.get(), temporary.c_str(), folder_.get(), name.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlinkat(folder_.get(), temporary.c_str(), 0);
    return fail("cannot write a batch", error);
  }
  // The rename itself lasts once the folder is flushed.
  ::fsync(folder_.get());
  // Counts grow only after the rename succeeds; batches dropped above stay dropped even when this
  // write fails.
  files_.push_back({nextSequence_++, lineCount, batch.size(), name});
  bytes_ += batch.size();
  lines_ += lineCount;
  return true;
}

bool DiskQueue::readFront(std::string& batch, std::uint64_t& lineCount) {
  batch.clear();
  if (files_.empty()) return false;
  const Entry& front = files_.front();
  lineCount = front.lines;
  FileDescriptor file(::openat(folder_.get(), front.name.c_str(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  const int error = file.valid() ? ReadAll(file.get(), batch, limitBytes_) : errno;
  if (error != 0) {
    // Dropping the unreadable batch lets the next readFront() move on; the reason stays in
    // error().
    fail("cannot read the batch " + front.name, error);
    popFront();
    return false;
  }
  return true;
}

void DiskQueue::popFront() {
  if (files_.empty()) return;
  const Entry& front = files_.front();
  ::unlinkat(folder_.get(), front.name.c_str(), 0);
  bytes_ -= front.bytes;
  lines_ -= front.lines;
  files_.pop_front();
}

std::string DefaultQueueFolder() {
  // Only absolute values are used. A relative or empty XDG_STATE_HOME falls back to HOME, and a
  // relative HOME gives "".
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quorvex/push-queue";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/quorvex/push-queue";
  return "";
}

}  // namespace quorvex::push
