#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace mervo {

// The one pull function of a source, called under a plain mutex. Changing it
// never waits: from the pulling thread itself, or while another thread pulls,
// the change is kept and applied when the owner calls ApplyPending.
template <typename Function>
class PullFunctionSlot {
 public:
  PullFunctionSlot() = default;
  PullFunctionSlot(const PullFunctionSlot&) = delete;
  PullFunctionSlot& operator=(const PullFunctionSlot&) = delete;

  // An empty function uninstalls.
  void Change(Function function) {
    if (puller_.load(std::memory_order_acquire) != std::this_thread::get_id() && mutex_.try_lock()) {
      std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
      Function previous = std::move(function_);
      function_ = std::move(function);
      // A change deferred earlier is older than this one and must not win.
      std::lock_guard<std::mutex> pendingLock(pending_mutex_);
      pending_function_ = nullptr;
      pending_.store(false, std::memory_order_release);
      return;
    }
    std::lock_guard<std::mutex> pendingLock(pending_mutex_);
    pending_function_ = std::move(function);
    pending_.store(true, std::memory_order_release);
  }

  // Calls use(function) under the lock; false, without calling, while none is
  // installed.
  template <typename Use>
  bool Pull(Use&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pullLocked(use);
  }

  // The same, then applies a deferred change before the lock is let go.
  template <typename Use>
  bool PullThenApplyPending(Use&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool pulled = pullLocked(use);
    applyPendingLocked();
    return pulled;
  }

  void ApplyPending() {
    if (!pending_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    applyPendingLocked();
  }

 private:
  template <typename Use>
  bool pullLocked(Use& use) {
    if (!function_) return false;
    puller_.store(std::this_thread::get_id(), std::memory_order_release);
    use(function_);
    puller_.store(std::thread::id(), std::memory_order_release);
    return true;
  }

  void applyPendingLocked() {
    if (!pending_.load(std::memory_order_acquire)) return;
    Function previous;
    std::lock_guard<std::mutex> pendingLock(pending_mutex_);
    if (!pending_.load(std::memory_order_acquire)) return;
    previous = std::move(function_);
    function_ = std::move(pending_function_);
    pending_function_ = nullptr;
    pending_.store(false, std::memory_order_release);
  }

  // Held across each pull.
  std::mutex mutex_;
  Function function_;
  // The thread inside a pull, so a change made from the pull function itself
  // is deferred instead of locking again.
  std::atomic<std::thread::id> puller_{};
  std::mutex pending_mutex_;
  std::atomic<bool> pending_{false};
  Function pending_function_;
};

}  // namespace mervo
