#pragma once

#include "mervo/mervo_sdk/include/nq_rtc_log_callback.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace mervo {

class LogIntake;

// A line as the logger hands it over: not zero-terminated, valid for the
// call only.
struct LogLineRef {
  const char* data = nullptr;
  int32_t length = 0;
};

// What the provider offers the bridge and the log report.
class NqRTCCoreLogCallback {
 public:
  virtual ~NqRTCCoreLogCallback() = default;
  virtual void onLog(LogLineRef line, int32_t level, int32_t category) = 0;
  virtual void onEvent(nlohmann::json&& value, int32_t category, const std::string& userId,
                       const std::string& roomId) = 0;
};

// A queue of entries moved in by many threads and taken out by one worker.
// The worker is woken only when it sleeps: entries that arrive while it
// delivers wait for its next pass, so a busy logging thread does not pay a
// wake-up per line.
template <typename Entry>
class BlockingQueue {
 public:
  // Appends unless more than `limit` entries wait; false when dropped.
  bool push(Entry&& entry, size_t limit) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (entries_.size() > limit) return false;
      entries_.push_back(std::move(entry));
      wake = sleepers_ > 0;
    }
    if (wake) cond_.notify_one();
    return true;
  }

  // Takes every waiting entry (the batch comes back empty first); waits
  // while none waits and the queue runs. False once it is stopped and empty.
  bool popAll(std::deque<Entry>& batch) {
    batch.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    while (entries_.empty()) {
      if (!running_) return false;
      ++sleepers_;
      cond_.wait(lock);
      --sleepers_;
    }
    batch.swap(entries_);
    return true;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  void setRunning(bool running) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = running;
    }
    cond_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Entry> entries_;
  int sleepers_ = 0;
  bool running_ = false;
};

// The one process-wide carrier of log lines and report events: the logging
// threads only copy and queue; a line worker hands lines to the
// application's callback and to the log controller, an event worker hands
// events to the log controller. Both deliver masked texts.
class NqRTCLogCallBackProvider : public NqRTCCoreLogCallback {
 public:
  // An entry is queued while at most this many wait; later ones are dropped.
  static constexpr size_t kMaxWaitingEntries = 1500;

  struct LineEntry {
    int32_t level = 0;
    int32_t category = 0;
    std::string text;
  };
  struct EventEntry {
    int32_t category = 0;
    nlohmann::json payload;
    std::string userId;
    std::string roomId;
  };

  // Made on the first call and never destroyed: its workers are stopped
  // and drained by the last release, or at process exit by a handler that
  // runs before the log controller's own destruction.
  static NqRTCLogCallBackProvider& getInstance();

  // The first user starts both workers.
  void start();
  // The last user, or any forced call, stops both workers once they have
  // delivered what is queued. A call without users does nothing.
  void release(bool force);
  // Not owned; after the call returns the old callback is not called again.
  // Must not be called from the callback itself.
  void setCallback(NqRTCLogCallback* callback);
  // Where lines and events go; not owned, null drops them. Starts as the
  // process's log controller.
  void setLogIntake(LogIntake* intake);

  void onLog(LogLineRef line, int32_t level, int32_t category) override;
  void onEvent(nlohmann::json&& value, int32_t category, const std::string& userId,
               const std::string& roomId) override;

  // True between a start and the release that ends it.
  bool acceptsLines() const { return accepting_.load(std::memory_order_acquire); }
  size_t waitingLines() const { return lines_.size(); }
  size_t waitingEvents() const { return events_.size(); }
  // Entries dropped because their queue was full, since the process began.
  uint64_t droppedLines() const { return droppedLines_.load(std::memory_order_relaxed); }
  uint64_t droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

  NqRTCLogCallBackProvider(const NqRTCLogCallBackProvider&) = delete;
  NqRTCLogCallBackProvider& operator=(const NqRTCLogCallBackProvider&) = delete;

 private:
  NqRTCLogCallBackProvider();
  ~NqRTCLogCallBackProvider() override = default;

  void lineWorker();
  void eventWorker();
  void stopWorkers();
  static void releaseAtExit();

  std::mutex callbackMutex_;
  NqRTCLogCallback* callback_ = nullptr;  // under callbackMutex_
  LogIntake* intake_ = nullptr;           // under callbackMutex_
  std::mutex startMutex_;
  int32_t users_ = 0;  // under startMutex_
  BlockingQueue<LineEntry> lines_;
  std::thread lineThread_;
  BlockingQueue<EventEntry> events_;
  std::thread eventThread_;
  std::atomic<bool> accepting_{false};
  std::atomic<uint64_t> droppedLines_{0};
  std::atomic<uint64_t> droppedEvents_{0};
};

}  // namespace mervo
