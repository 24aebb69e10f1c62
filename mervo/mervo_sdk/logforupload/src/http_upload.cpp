/*
 * Runs queued tasks one by one on a worker thread that can be stopped, drained and started again.
 * push() feeds the queue and run() takes from its front, executing outside the lock so that a task
 * may push more work. state_mutex_ orders start and stop calls, while queue_mutex_ guards the
 * queue and the flags shared with the worker. When both are needed, state_mutex_ is taken first;
 * the worker takes only queue_mutex_, so joining it under state_mutex_ cannot deadlock.
 */
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"

#include "mervo/common/foundation/log/xlog.h"

#include <chrono>

namespace mervo {
namespace {
// How often a caller waiting for the deadline looks at the worker's clock.
constexpr auto kDeadlineCheckInterval = std::chrono::milliseconds(20);
}  // namespace

HttpUpload& HttpUpload::getInstance() {
  // Never destroyed: process exit must not find it gone while the worker
  // still finishes a request.
  static HttpUpload* const instance = new HttpUpload;
  return *instance;
}

const Clock& HttpUpload::clock() const {
  const Clock* clock = clock_.load();
  return clock != nullptr ? *clock : MonotonicClock::instance();
}

void HttpUpload::start() {
  std::lock_guard<std::mutex> state(state_mutex_);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (thread_active_) {
      // Still draining after a stop: it keeps its queue and goes on.
      running_ = true;
      has_deadline_ = false;
      return;
    }
  }
  // The worker has finished but its thread object is still joinable, and destroying it unjoined
  // would end the process.
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  MERVO_LOG_ERROR("runtask thread staring!!!");
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Drops tasks pushed while no worker ran.
    queue_.clear();
    running_ = true;
    thread_active_ = true;
    has_deadline_ = false;
  }
  // The flags are set before this, since a worker that found running_ false and the queue empty
  // would end at once.
  thread_ = std::make_unique<std::thread>([this] { run(); });
}

void HttpUpload::stop() {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!thread_) return;
  MERVO_LOG_ERROR("runtask thread stoping!!!");
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = false;
  }
  queue_cv_.notify_all();
}

bool HttpUpload::stopAndWait(int64_t deadlineMs) {
  std::lock_guard<std::mutex> state(state_mutex_);
  if (!thread_) return true;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    running_ = false;
    has_deadline_ = true;
    deadline_ms_ = deadlineMs;
    // The wait below polls because a replaced clock can advance without waking anyone. With a
    // deadline of 11000, a clock at 10999 keeps waiting and 11000 ends it.
    queue_cv_.notify_all();
    while (thread_active_ && clock().nowMs() < deadlineMs) idle_cv_.wait_for(lock, kDeadlineCheckInterval);
    if (thread_active_) {
      // A request still in flight: the thread ends after it, leaving the
      // rest of the queue for the next redo.
      thread_->detach();
      thread_.reset();
      return false;
    }
  }
  thread_->join();
  thread_.reset();
  return true;
}

void HttpUpload::push(std::shared_ptr<BaseTask> task) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_one();
}

bool HttpUpload::threadActive() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return thread_active_;
}

void HttpUpload::run() {
  MERVO_LOG_ERROR("runtask thread enter!!!");
  for (;;) {
    std::shared_ptr<BaseTask> task;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return !queue_.empty() || !running_; });
      const bool pastDeadline = has_deadline_ && clock().nowMs() >= deadline_ms_;
      // A stop alone lets the queue drain; a passed deadline ends the worker with tasks still
      // queued.
      if ((queue_.empty() && !running_) || pastDeadline) {
        thread_active_ = false;
        idle_cv_.notify_all();
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      // A null task wakes the worker but does not count as running.
      task_running_ = task != nullptr;
    }
    if (task) task->run();
    // Released before the flag clears, so a waiter told of idleness finds the worker's reference
    // gone.
    task.reset();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      task_running_ = false;
    }
    idle_cv_.notify_all();
  }
  MERVO_LOG_ERROR("runtask thread exit!!!");
}

std::vector<std::shared_ptr<BaseTask>> HttpUpload::takeQueuedForTesting() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  std::vector<std::shared_ptr<BaseTask>> out(queue_.begin(), queue_.end());
  queue_.clear();
  return out;
}

bool HttpUpload::waitIdleForTesting(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  return idle_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return (queue_.empty() && !task_running_) || !thread_active_; });
}

}  // namespace mervo
