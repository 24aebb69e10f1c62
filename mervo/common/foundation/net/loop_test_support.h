#pragma once

// Test-only helpers: a loop thread with an injectable clock, a log capture
// and bounded waits.

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo::net::loop_test {

inline constexpr int kWaitRounds = 1000;
inline constexpr auto kWaitPause = std::chrono::milliseconds(5);

// Runs the body on the loop's thread (at once when already there) and gives
// back its result, waiting as long as that takes.
template <typename F>
auto callOnLoop(EventLoop* loop, F body) {
  std::packaged_task<decltype(body())()> task(std::move(body));
  auto future = task.get_future();
  loop->runInLoop([&task] { task(); });
  return future.get();
}

// Polls the condition, giving up after kWaitRounds pauses; callers assert on
// the outcome, never on the time it took.
inline bool waitUntil(const std::function<bool()>& condition) {
  for (int round = 0; round < kWaitRounds; ++round) {
    if (condition()) return true;
    std::this_thread::sleep_for(kWaitPause);
  }
  return condition();
}

// One EventLoop on its own thread, reading the given clock.
class LoopRunner {
 public:
  explicit LoopRunner(const Clock& clock = MonotonicClock::instance()) {
    std::promise<EventLoop*> ready;
    thread_ = std::thread([&clock, &ready] {
      EventLoop loop(clock);
      ready.set_value(&loop);
      loop.loop();
    });
    loop_ = ready.get_future().get();
  }
  ~LoopRunner() {
    loop_->quit();
    thread_.join();
  }
  LoopRunner(const LoopRunner&) = delete;
  LoopRunner& operator=(const LoopRunner&) = delete;

  EventLoop* loop() const { return loop_; }
  // Runs the task on the loop thread and waits for it (bounded).
  bool run(std::function<void()> task) const {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    loop_->runInLoop([task = std::move(task), done] {
      task();
      done->set_value();
    });
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

 private:
  EventLoop* loop_ = nullptr;
  std::thread thread_;
};

// Captures every log line while alive, at the given level.
class LogCapture {
 public:
  explicit LogCapture(int level) : previousWriter_(logGetWriter()), previousLevel_(logLevel()) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    logSetWriter(capture);
    logSetLevel(level);
  }
  ~LogCapture() {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex());
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.second.find(text) != std::string::npos) found.push_back(line.second);
    return found;
  }
  size_t count(const std::string& text) const { return matching(text).size(); }
  // Only the lines of that level.
  size_t countAt(int level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex());
    size_t found = 0;
    for (const auto& line : lines())
      if (line.first == level && line.second.find(text) != std::string::npos) ++found;
    return found;
  }

 private:
  // Never destroyed: pool threads that are never joined (the process-wide
  // resolver's) may still log while the process exits.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  // Level and text of each line.
  static std::vector<std::pair<int, std::string>>& lines() {
    static auto* l = new std::vector<std::pair<int, std::string>>;
    return *l;
  }
  static void capture(int level, const char* data, int length) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().emplace_back(level, std::string(data, static_cast<size_t>(length)));
  }

  XlogFunc previousWriter_;
  int previousLevel_;
};

}  // namespace mervo::net::loop_test
