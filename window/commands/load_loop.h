#pragma once

#include <QElapsedTimer>
#include <chrono>

#include "window/commands/command_views.h"

class QEventLoop;
class QObject;

namespace quorvex {

class LoadLoop;

// What a load reads from (a log set, an archive's range), in steps that the
// load loop runs on the window's thread.
class LoadSource {
 public:
  // What a step came to: more to do, nothing to do until the source's own
  // thread brings more (LoadLoop::wake), or the load's end.
  enum class Step { More, Wait, Done };
  // How a load ended: the source read to its end, the user cancelled it,
  // or the program ends (its last window closed).
  enum class End { Done, Cancelled, Closed };

  virtual ~LoadSource() = default;
  // Loads the next piece, for about an interval at most (LoadLoop::due);
  // a piece that takes longer lets the window's events run through
  // LoadLoop::answer.
  virtual Step step(LoadLoop& loop) = 0;
  // Called once the loop has returned, the progress taken away: the store
  // keeps what was loaded and the window says how the load ended.
  virtual void end(End end) = 0;
};

// The one loop every load of the window runs in, logs and archives alike.
// It runs the source's steps, and between them the window's events, which
// may bring a Cancel; it shows the load's progress whenever those events
// run; a Cancel, or the program's end, ends it at once (within a step, at
// the step's next answer). The load's loop is an event loop of its own, so
// that what the steps hand over for deletion (a former chart's items) goes
// as the toolkit means it to, between the steps; what the loop held goes
// only after it has returned.
class LoadLoop {
 public:
  explicit LoadLoop(OpenView& view) : view_(view) {}
  LoadLoop(const LoadLoop&) = delete;
  LoadLoop& operator=(const LoadLoop&) = delete;

  // Runs `source` to its end, a Cancel or the program's end; the progress
  // shows from 0 while it runs.
  LoadSource::End run(LoadSource& source);
  bool running() const { return events_ != nullptr; }

  // The share of the load done, 0 to 100; shown at the next break.
  void progress(int percent) { percent_ = percent; }
  // Whether a step has run for an interval since the window's events last ran.
  bool due() const;
  // Within a long step: once due, shows the progress and lets the window's
  // events run. False once the load is to end (a Cancel, the program's
  // end); the step then stops where it is.
  bool answer();
  // The source's own thread brought more: a loop waiting on it goes on.
  void wake();
  // Ends the load in hand at once; nothing when none runs.
  void cancel();
  // Whether the load in hand is to end: a Cancel, or the program's end.
  bool ending() const;

  // How often a long step lets the window handle its events; tests make it
  // 0, for every piece.
  void setEventInterval(std::chrono::milliseconds interval) { eventInterval_ = interval; }
  static constexpr std::chrono::milliseconds kEventInterval{50};

 private:
  void post();
  void takeStep();
  void showProgress();

  OpenView& view_;
  std::chrono::milliseconds eventInterval_ = kEventInterval;
  QElapsedTimer sinceEvents_;
  // The load in hand: its event loop, the receiver of its posted steps
  // (their posts go with it) and its source.
  QEventLoop* events_ = nullptr;
  QObject* steps_ = nullptr;
  LoadSource* source_ = nullptr;
  enum class State { Posted, InStep, Waiting } state_ = State::Posted;
  bool woken_ = false;  // the source brought more during a step
  bool done_ = false;
  bool cancelled_ = false;
  int percent_ = 0;
  int shown_ = 0;  // the progress the view shows
};

}  // namespace quorvex
