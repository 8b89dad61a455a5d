#include "window/commands/background_call.h"

#include <thread>

namespace quorvex {

void BackgroundCall::Link::post(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  if (receiver_ == nullptr) return;
  // The receiver cannot go while the lock is held: it is let go under it.
  QMetaObject::invokeMethod(
      receiver_,
      [link = shared_from_this(), task = std::move(task)] {
        if (!link->abandoned_) task();
      },
      Qt::QueuedConnection);
}

BackgroundCall::BackgroundCall() : receiver_(std::make_unique<QObject>()) {}

BackgroundCall::~BackgroundCall() { abandon(); }

void BackgroundCall::start(std::function<void(Link&)> work, std::function<void()> onAbandon) {
  abandon();
  link_ = std::make_shared<Link>();
  link_->receiver_ = receiver_.get();
  link_->onAbandon_ = std::move(onAbandon);
  std::thread([link = link_, work = std::move(work)] { work(*link); }).detach();
}

void BackgroundCall::abandon() {
  if (link_ == nullptr) return;
  {
    const std::lock_guard lock(link_->mutex_);
    link_->abandoned_ = true;
    link_->receiver_ = nullptr;
  }
  if (link_->onAbandon_) link_->onAbandon_();
  link_.reset();
  // Tasks already posted find the link let go; those still queued for the
  // receiver are dropped with it.
}

}  // namespace quorvex
