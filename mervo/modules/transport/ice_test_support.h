#pragma once

// Test helpers: a loop thread on a manual clock, and a log capture.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing_support {

// Runs an EventLoop on its own thread whose timers read a manual clock.
// `advance` moves the clock in small steps and waits after each until the
// loop has run everything that became due.
class ManualLoopThread {
 public:
  static constexpr int64_t kStepMs = 100;
  static constexpr auto kWaitBound = std::chrono::seconds(10);

  ManualLoopThread() {
    std::promise<net::EventLoop*> ready;
    std::future<net::EventLoop*> loop = ready.get_future();
    thread_ = std::thread([this, &ready] {
      net::EventLoop eventLoop(clock_);
      ready.set_value(&eventLoop);
      eventLoop.loop();
    });
    loop_ = loop.get();
  }
  ~ManualLoopThread() {
    loop_->quit();
    thread_.join();
  }

  net::EventLoop* loop() const { return loop_; }
  int64_t nowMs() const { return clock_.nowMs(); }

  // Returns false when the loop did not answer within the bound.
  bool sync() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Two hops: the first may run in an iteration whose timers were checked
    // before the caller moved the clock; the second runs in the next one.
    net::EventLoop* loop = loop_;
    loop_->queueInLoop([loop, done] { loop->queueInLoop([done] { done->set_value(); }); });
    return finished.wait_for(kWaitBound) == std::future_status::ready;
  }
  // Runs `task` on the loop and waits for it.
  template <typename Task>
  void run(Task task) {
    loop_->queueInLoop(std::move(task));
    ASSERT_TRUE(sync());
  }
  // `afterStep` runs on the test thread after every step.
  template <typename AfterStep>
  void advance(int64_t ms, AfterStep afterStep) {
    for (int64_t passed = 0; passed < ms; passed += kStepMs) {
      clock_.advanceMs(kStepMs);
      ASSERT_TRUE(sync());
      afterStep();
    }
  }
  void advance(int64_t ms) {
    advance(ms, [] {});
  }

 private:
  ManualClock clock_{0};
  net::EventLoop* loop_ = nullptr;
  std::thread thread_;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  explicit LogCapture(int level = kLogDebug) : previousWriter_(logGetWriter()), previousLevel_(logLevel()) {
    instance().store(this);
    logSetWriter(&LogCapture::write);
    logSetLevel(level);
  }
  ~LogCapture() {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
    instance().store(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  std::vector<std::string> matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  static std::atomic<LogCapture*>& instance() {
    static std::atomic<LogCapture*> current{nullptr};
    return current;
  }
  static void write(int, const char* data, int length) {
    if (LogCapture* self = instance().load()) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->lines_.emplace_back(data, static_cast<size_t>(length));
    }
  }

  XlogFunc previousWriter_;
  int previousLevel_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace mervo::testing_support
