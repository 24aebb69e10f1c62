#include "mervo/mervo_sdk/src/msg_loop.h"

#include "mervo/common/foundation/log/xlog.h"

#include <utility>

namespace mervo {
namespace {
constexpr char kThreadName[] = "msg loop";

// Spins and keeps the CPU: yielding it would leave the queued tasks waiting
// for another thread's whole time slice whenever the CPU is busy.
void pausePass(int spins) {
  for (int i = 0; i < spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}
}  // namespace

MsgLoop::MsgLoop() = default;

MsgLoop::~MsgLoop() {
  if (thread_ && thread_->joinable()) release();
  thread_.reset();
}

void MsgLoop::init() {
  if (thread_ && thread_->joinable()) {
    MERVO_LOG_ERROR("init the mervo msg loop again while its worker runs, ignored.");
    return;
  }
  stop_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drained_ = false;
  }
  auto thread = std::make_shared<std::thread>([this] { msgFuncThread(); });
  threadId_.store(thread->get_id());
  thread_ = std::move(thread);
  MERVO_LOG_INFO("init the mervo msg loop.");
}

bool MsgLoop::postTask(Task task) {
  if (append(std::move(task))) return true;
  MERVO_LOG_WARN("post a task to the released mervo msg loop, refused.");
  return false;
}

bool MsgLoop::append(Task&& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drained_) return false;
  queue_.push_back(std::move(task));
  // Only the post that finds the worker asleep signals; the others of a
  // burst only append.
  if (waiting_) {
    waiting_ = false;
    cond_.notify_one();
  }
  return true;
}

std::thread::id MsgLoop::getThreadId() const { return threadId_.load(); }

void MsgLoop::release() {
  stop_.store(true);
  // Wakes a worker that sleeps on an empty queue.
  append(Task());
  if (thread_ && thread_->joinable()) thread_->join();
  threadId_.store(std::thread::id());
  MERVO_LOG_INFO("release the mervo msg loop.");
}

void MsgLoop::runBatch() {
  for (Task& task : batch_) {
    if (task) task();
    // What the task captured dies here, on the worker, right after it ran.
    task = nullptr;
  }
  batch_.clear();
}

bool MsgLoop::drainOnce() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      drained_ = true;
      return false;
    }
    batch_.swap(queue_);
  }
  runBatch();
  return true;
}

void MsgLoop::msgFuncThread() {
  xlogRegisterThread(kThreadName);
  threadId_.store(std::this_thread::get_id());
  MERVO_LOG_INFO("MsgFuncThread In.");
  while (!stop_.load()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (queue_.empty()) {
        waiting_ = true;
        cond_.wait(lock);
      }
      waiting_ = false;
      batch_.swap(queue_);
    }
    runBatch();
    // About what a poll's system call costs: during a burst of posts the
    // worker then takes the queue in larger batches instead of contending
    // with the posters for its lock after every few tasks.
    pausePass(kPassPauseSpins);
  }
  MERVO_LOG_INFO("MsgFuncThread Out.");
  // Outside the lock, so a drained task or another thread may still post;
  // their tasks run in this drain.
  while (drainOnce()) {
  }
  MERVO_LOG_INFO("MsgFuncThread End.");
}

}  // namespace mervo
