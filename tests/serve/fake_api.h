#pragma once

// An ApiHandler for the server's tests: answers that name what was asked,
// a gate that holds its answers back, changes made by the test, downloads
// written by the test's own body.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "serve/http/api_handler.h"

namespace quorvex::testsupport {

// A body written by a function of the test.
class BodyOf : public serve::BodyStream {
 public:
  using Write = std::function<bool(std::string_view)>;
  explicit BodyOf(std::function<void(const Write&)> body) : body_(std::move(body)) {}
  void writeTo(const Write& write) override { body_(write); }

 private:
  std::function<void(const Write&)> body_;
};

class FakeApi : public serve::ApiHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // GET /api/now and /api/plot answer with their name; any other is a 404.
  serve::Answer get(std::string_view name, const serve::Query& query) override {
    std::unique_lock lock(mutex_);
    ++answersEntered_;
    lastQuery_ = query;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    if (name != "now" && name != "plot") return {404, "application/json", R"({"error":"unknown"})"};
    return {200, "application/json", "{\"answer\":\"" + std::string(name) + "\"}"};
  }

  serve::StreamAnswer download(std::string_view name, const serve::Query& query) override {
    std::function<serve::StreamAnswer(std::string_view, const serve::Query&)> make;
    {
      std::lock_guard lock(mutex_);
      make = makeDownload_;
    }
    return make(name, query);
  }

  bool waitForChange(std::chrono::milliseconds most) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, most, [this] { return stopped_ || changes_ > changesSeen_; });
    if (stopped_ || changes_ == changesSeen_) return false;
    changesSeen_ = changes_;
    return true;
  }

  void stopWaiting() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // {"version":N,"pad":"…"}: N counts the changes.
  std::string nowJson() override {
    std::lock_guard lock(mutex_);
    ++snapshotsMade_;
    changed_.notify_all();
    return "{\"version\":" + std::to_string(version_) + ",\"pad\":\"" + pad_ + "\"}";
  }

  // --- what the test does
  void change() {
    std::lock_guard lock(mutex_);
    ++version_;
    ++changes_;
    changed_.notify_all();
  }
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void setPad(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    pad_.assign(bytes, 'x');
  }
  void onDownload(std::function<serve::StreamAnswer(std::string_view, const serve::Query&)> make) {
    std::lock_guard lock(mutex_);
    makeDownload_ = std::move(make);
  }
  // Waits up to 10 s until `condition` holds of the fake.
  bool waitUntil(const std::function<bool(const FakeApi&)>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + std::chrono::seconds(10),
                               [&] { return condition(*this); });
  }
  // Tells the waiters of waitUntil that something they watch has changed.
  void nudge() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  int answersEntered() const { return answersEntered_; }  // under waitUntil, or once quiet
  int snapshotsMade() const { return snapshotsMade_; }
  serve::Query lastQuery() {
    std::lock_guard lock(mutex_);
    return lastQuery_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool stopped_ = false;
  int answersEntered_ = 0;
  int snapshotsMade_ = 0;
  int version_ = 0;
  int changes_ = 0;
  int changesSeen_ = 0;
  std::string pad_;
  serve::Query lastQuery_;
  std::function<serve::StreamAnswer(std::string_view, const serve::Query&)> makeDownload_;
};

}  // namespace quorvex::testsupport
