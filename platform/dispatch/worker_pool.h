#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::dispatch::detail {

// Internal: the threads behind every concurrent queue. A thread is started
// only when a task finds none idle (so a few blocked tasks cannot starve the
// rest), up to a cap; idle threads wait without spinning and are reused.
class WorkerPool {
 public:
  using Task = std::function<void()>;

  static WorkerPool& instance();
  void submit(Task task);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  static constexpr size_t kMaxThreads = 64;

  WorkerPool() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace platform::dispatch::detail
