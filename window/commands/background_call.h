#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvex {

// Work that may wait on a network (a server's archive), run on a thread of
// its own so that the window's thread never waits on it. The window may let
// the work go at any moment (a Cancel, a closed window, another source):
// from then on nothing the work posts reaches the window, and its thread ends
// on its own whenever the call it waits in returns, touching only what the
// work owns. The thread is detached, so that the program ends at once even
// while a server keeps the work waiting.
class BackgroundCall {
 public:
  // What the work reaches the window's thread by; the work holds it as long
  // as it runs.
  class Link : public std::enable_shared_from_this<Link> {
   public:
    // Runs `task` on the window's thread soon after, unless the call has
    // been let go by then.
    void post(std::function<void()> task);
    // Whether the window let the call go; the work may stop early.
    bool abandoned() const { return abandoned_; }

   private:
    friend class BackgroundCall;
    std::mutex mutex_;
    QObject* receiver_ = nullptr;  // lives on the window's thread; null once let go
    std::atomic<bool> abandoned_ = false;
    std::function<void()> onAbandon_;
  };

  BackgroundCall();
  ~BackgroundCall();
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  // Lets the call in hand go, then runs `work` on a thread of its own.
  // `onAbandon`, when given, is called on the window's thread as the call is
  // let go, so that work waiting on the window (for room) can be woken.
  void start(std::function<void(Link&)> work, std::function<void()> onAbandon = {});
  // Lets the call in hand go; nothing when none runs.
  void abandon();

 private:
  std::unique_ptr<QObject> receiver_;
  std::shared_ptr<Link> link_;
};

}  // namespace quorvex
