#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/noncopyable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo {

// One piece of upload work.
class BaseTask {
 public:
  virtual ~BaseTask() = default;
  virtual void run() = 0;
};

// Runs the SDK's upload work one task at a time, in push order, on a thread
// of its own. Never destroyed.
class HttpUpload : Noncopyable {
 public:
  static HttpUpload& getInstance();

  // Starts the thread when none runs; a worker still finishing its queue
  // after a stop simply goes on.
  void start();
  // Returns at once: the worker runs what is queued in the background and
  // then ends.
  void stop();
  // Stops and waits until the queue is done or the deadline (on the
  // worker's clock) passed; tasks left then stay unrun, their files on disk.
  // True when the worker ended.
  bool stopAndWait(int64_t deadlineMs);
  void push(std::shared_ptr<BaseTask> task);

  bool threadActive();
  // The clock of the failure window and the exit deadline (nullptr: the
  // monotonic one).
  void setClock(const Clock* clock) { clock_.store(clock); }
  const Clock& clock() const;

  // Tests: takes the queued tasks out (with the worker stopped).
  std::vector<std::shared_ptr<BaseTask>> takeQueuedForTesting();
  // Tests: waits (real time, bounded) until the queue is empty and no task runs.
  bool waitIdleForTesting(int64_t timeoutMs);

 private:
  HttpUpload() = default;
  void run();

  std::mutex state_mutex_;
  std::unique_ptr<std::thread> thread_;
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::shared_ptr<BaseTask>> queue_;
  bool running_ = false;        // under queue_mutex_
  bool thread_active_ = false;  // under queue_mutex_
  bool task_running_ = false;   // under queue_mutex_
  bool has_deadline_ = false;   // under queue_mutex_
  int64_t deadline_ms_ = 0;     // under queue_mutex_
  std::atomic<const Clock*> clock_{nullptr};
};

}  // namespace mervo
