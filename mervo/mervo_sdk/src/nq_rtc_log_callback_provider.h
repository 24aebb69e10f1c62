#pragma once

#include "mervo/common/foundation/base/reused_slots.h"
#include "mervo/mervo_sdk/include/nq_rtc_log_callback.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A queue of entries filled by many threads and taken out by one worker.
// The worker takes all waiting entries at once and hands its previous batch
// back, so the slots (and the text storage in them) are reused and a
// logging thread copies its line without allocating. A logging thread
// never pays a wake-up per line: with entries waiting the worker gathers
// more for a moment and is woken only when enough have come; only the
// first entry after an idle spell wakes it at once.
template <typename Entry>
class BlockingQueue {
 public:
  // Waiting entries that end the worker's gathering pause.
  static constexpr size_t kWakeThreshold = 512;
  // How long the worker gathers entries before it takes fewer.
  static constexpr std::chrono::milliseconds kGatherPause{5};

  // Fills the next slot in place unless more than `limit` entries wait;
  // false when dropped.
  template <typename Fill>
  bool pushWith(size_t limit, Fill&& fill) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (slots_.size() > limit) return false;
      fill(slots_.append());
      wake = idle_ || (gathering_ && slots_.size() == kWakeThreshold);
    }
    if (wake) cond_.notify_one();
    return true;
  }

  // Swaps the waiting entries into `batch` (its first `count` slots), the
  // slots of the batch before coming back for reuse. Waits while none
  // waits and the queue runs; with few waiting, gathers for a moment.
  // False once it is stopped and empty.
  bool popAll(std::vector<Entry>& batch, size_t& count) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!running_) {
        if (slots_.empty()) return false;
        break;
      }
      if (slots_.size() >= kWakeThreshold) break;
      if (slots_.empty()) {
        idle_ = true;
        cond_.wait(lock);
        idle_ = false;
        continue;
      }
      gathering_ = true;
      cond_.wait_for(lock, kGatherPause, [this] { return !running_ || slots_.size() >= kWakeThreshold; });
      gathering_ = false;
      break;
    }
    slots_.takeAll(batch, count);
    return true;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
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
  ReusedSlots<Entry> slots_;
  bool idle_ = false;       // the worker waits for a first entry
  bool gathering_ = false;  // the worker pauses to gather entries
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
  // A slot keeps the storage of texts up to this size for the next line.
  static constexpr size_t kKeptTextCapacity = 512;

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

  // Waits until every event queued before the call has reached the intake
  // (the room's log recording is about to end), at most `bound`; true once
  // delivered, at once when the workers do not run.
  bool waitEventsDelivered(std::chrono::milliseconds bound);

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
  // Events queued and handed on, for waitEventsDelivered.
  std::mutex deliveredMutex_;
  std::condition_variable deliveredCond_;
  uint64_t eventsQueued_ = 0;     // under deliveredMutex_
  uint64_t eventsDelivered_ = 0;  // under deliveredMutex_
};

}  // namespace mervo
