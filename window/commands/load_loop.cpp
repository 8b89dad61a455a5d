#include "window/commands/load_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

namespace quorvex {

LoadSource::End LoadLoop::run(LoadSource& source) {
  QEventLoop events;
  QObject steps;
  events_ = &events;
  steps_ = &steps;
  source_ = &source;
  done_ = false;
  cancelled_ = false;
  woken_ = false;
  percent_ = shown_ = 0;
  view_.showLoadProgress(0);
  sinceEvents_.start();
  post();
  // Runs until the source's end, a Cancel, or the program's end; an event
  // loop that is told to end before it starts returns at once.
  events.exec();
  const LoadSource::End end = done_        ? LoadSource::End::Done
                              : cancelled_ ? LoadSource::End::Cancelled
                                           : LoadSource::End::Closed;
  events_ = nullptr;
  steps_ = nullptr;
  source_ = nullptr;
  view_.showLoadProgress(-1);
  source.end(end);
  // What the steps and the end handed over for deletion goes now that the
  // loop has returned, so that a long load piles up nothing; its own parts
  // (the step receiver with its posts, the event loop) go with this call.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return end;
}

bool LoadLoop::ending() const {
  return events_ == nullptr || cancelled_ || !events_->isRunning();
}

bool LoadLoop::due() const {
  return sinceEvents_.elapsed() >= static_cast<qint64>(eventInterval_.count());
}

bool LoadLoop::answer() {
  if (!ending() && due()) {
    showProgress();
    QCoreApplication::processEvents();
    sinceEvents_.restart();
  }
  return !ending();
}

void LoadLoop::wake() {
  if (events_ == nullptr) return;
  if (state_ == State::Waiting)
    post();
  else
    woken_ = true;
}

void LoadLoop::cancel() {
  if (events_ == nullptr) return;
  cancelled_ = true;
  events_->quit();
}

// The next step runs once the window has handled what arrived before it.
void LoadLoop::post() {
  state_ = State::Posted;
  QMetaObject::invokeMethod(
      steps_, [this] { takeStep(); }, Qt::QueuedConnection);
}

void LoadLoop::takeStep() {
  if (ending()) return;
  state_ = State::InStep;
  woken_ = false;
  const LoadSource::Step step = source_->step(*this);
  if (ending()) return;
  if (step == LoadSource::Step::Done) {
    // A source read to its end was read whole.
    percent_ = 100;
    showProgress();
    done_ = true;
    events_->quit();
    return;
  }
  showProgress();
  sinceEvents_.restart();
  if (step == LoadSource::Step::Wait && !woken_)
    state_ = State::Waiting;
  else
    post();
}

void LoadLoop::showProgress() {
  if (percent_ == shown_) return;
  shown_ = percent_;
  view_.showLoadProgress(percent_);
}

}  // namespace quorvex
