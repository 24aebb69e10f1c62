#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo {

// The SDK's message loop: one worker runs the posted tasks one at a time,
// in the order their posts took the queue lock.
class MsgLoop {
 public:
  using Task = std::function<void()>;

  MsgLoop();
  // Releases a loop whose worker still runs: destroying a joinable thread
  // would end the process.
  ~MsgLoop();
  MsgLoop(const MsgLoop&) = delete;
  MsgLoop& operator=(const MsgLoop&) = delete;

  // Starts the worker; tasks posted before run once it is up.
  void init();
  // Appends under the lock and returns; never waits for a running task.
  // Refused (false), with a warning line, once the final drain has ended:
  // the task is then dropped unrun.
  bool postTask(Task task);
  // The worker's id from `init` until `release` has joined it; then the null id.
  std::thread::id getThreadId() const;
  // Runs every task queued before the worker ends (posts made meanwhile by
  // the drained tasks or other threads included), then joins the worker.
  // Never called on the worker itself.
  void release();

 private:
  // CPU pause instructions the worker spins after each pass.
  static constexpr int kPassPauseSpins = 64;

  void msgFuncThread();
  // False, and the task is left alone, once the final drain has ended.
  bool append(Task&& task);
  // Swaps the queue out under the lock and runs it outside; false once
  // the queue was empty, which marks the loop drained.
  bool drainOnce();
  void runBatch();

  std::mutex mutex_;
  std::condition_variable cond_;
  // Appended at the back, taken by the worker as a whole batch; the two
  // vectors trade places, so both keep their capacity.
  std::vector<Task> queue_;
  // The worker's own, on a line apart from what the posters write.
  alignas(64) std::vector<Task> batch_;
  bool waiting_ = false;     // the worker sleeps on cond_; under mutex_
  bool drained_ = false;     // the final drain has ended; under mutex_
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> threadId_{};
  std::shared_ptr<std::thread> thread_;
};

}  // namespace mervo
