#include <algorithm>

#include "archive/store/archive_store.h"

namespace quorvex::archive {

void ArchiveStop::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const std::function<void()>* cancel : stores_) (*cancel)();
}

bool ArchiveStop::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

ArchiveStop::Hook::Hook(ArchiveStop* stop, std::function<void()> cancel)
    : stop_(stop), cancel_(std::move(cancel)) {
  if (stop_ == nullptr) return;
  const std::lock_guard lock(stop_->mutex_);
  stop_->stores_.push_back(&cancel_);
  if (stop_->stopped_) cancel_();
}

// Under the lock, so that a stop under way has called `cancel` before the
// store goes, and no later stop calls it.
ArchiveStop::Hook::~Hook() {
  if (stop_ == nullptr) return;
  const std::lock_guard lock(stop_->mutex_);
  std::erase(stop_->stores_, &cancel_);
}

}  // namespace quorvex::archive
