#pragma once

#include "mervo/common/foundation/base/condition.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

// Named worker threads over one first-in, first-out task queue. Held by a
// shared pointer: every worker keeps the pool alive until it ends.
class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
 public:
  using Task = std::function<void()>;

  static constexpr const char* kWorkerThreadName = "thread pool";

  explicit ThreadPool(std::string name = std::string("ThreadPool"));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Before start. 0 (the default) leaves the queue unbounded.
  void setMaxQueueSize(size_t maxSize) { maxQueueSize_ = maxSize; }
  void setThreadInitCallback(Task callback) { threadInitCallback_ = std::move(callback); }

  void start(int numThreads);
  // Quits the workers once the queue is drained; a worker calling it is
  // detached, the others are joined.
  void stop();
  // The first half of stop: refuses new tasks and lets the workers end once
  // the queue is drained, without waiting for them.
  void close();

  // Any thread. With no workers the task runs at once on the caller. Empty
  // tasks, and any task after stop, are refused (false).
  bool run(Task task);

  size_t queueSize() const;
  bool isFull() const;
  const std::string& name() const { return name_; }

 private:
  void runInThread();
  Task take();
  bool isFullLocked() const { return maxQueueSize_ > 0 && queue_.size() >= maxQueueSize_; }

  mutable std::mutex mutex_;
  Condition notEmpty_;
  Condition notFull_;
  const std::string name_;
  Task threadInitCallback_;
  std::vector<std::thread> threads_;
  std::deque<Task> queue_;
  size_t maxQueueSize_ = 0;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace mervo
