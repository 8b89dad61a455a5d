#include "base/temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace quorvex {
namespace {

// The signal handler sees only what is safe to read from a signal handler:
// lock-free atomics and names written before their slot was published.

constexpr int kSlotCount = 16;

struct TemporarySlot {
  std::atomic<int> folderFd{-1};  // -1: free or not yet published
  char name[NAME_MAX + 1] = {};
};

TemporarySlot gSlots[kSlotCount];
bool gSlotTaken[kSlotCount] = {};
std::mutex gSlotMutex;

}  // namespace

int RegisterTemporaryFile(int folderFd, const std::string& name) {
  std::lock_guard lock(gSlotMutex);
  int slot = 0;
  while (slot < kSlotCount && gSlotTaken[slot]) ++slot;
  if (slot == kSlotCount || name.size() > NAME_MAX) return -1;
  gSlotTaken[slot] = true;
  std::memcpy(gSlots[slot].name, name.c_str(), name.size() + 1);
  gSlots[slot].folderFd.store(folderFd);
  return slot;
}

void UnregisterTemporaryFile(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(gSlotMutex);
  gSlots[slot].folderFd.store(-1);
  gSlotTaken[slot] = false;
}

void RemoveRegisteredTemporaryFiles() noexcept {
  for (TemporarySlot& slot : gSlots) {
    const int folderFd = slot.folderFd.load();
    if (folderFd >= 0) ::unlinkat(folderFd, slot.name, 0);
  }
}

}  // namespace quorvex
