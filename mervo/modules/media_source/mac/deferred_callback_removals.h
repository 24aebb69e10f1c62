#pragma once

// Push-callback removals that a delivery must not see happen under it: one
// made from a callback (the callback lock is recursive, so the same thread
// would erase the entry being walked) and one that found the lock held by the
// delivering thread. The delivery applies them when it ends, under the
// callback lock, so a removal never waits for a delivery.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

class DeferredCallbackRemovals {
 public:
  DeferredCallbackRemovals() = default;
  DeferredCallbackRemovals(const DeferredCallbackRemovals&) = delete;
  DeferredCallbackRemovals& operator=(const DeferredCallbackRemovals&) = delete;

  // Marks the calling thread as the delivering one for its scope; taken
  // under the callback lock.
  class Delivery {
   public:
    explicit Delivery(DeferredCallbackRemovals& owner) : owner_(owner) {
      owner_.delivering_.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ~Delivery() { owner_.delivering_.store(std::thread::id(), std::memory_order_release); }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

   private:
    DeferredCallbackRemovals& owner_;
  };

  // True on the thread inside a delivery.
  bool calledFromDelivery() const {
    return delivering_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }

  void defer(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(id);
  }

  // Removed earlier in this delivery: not called again.
  bool isDeferred(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(pending_.begin(), pending_.end(), id) != pending_.end();
  }

  // Erases the deferred ids from the table, under its lock and outside any
  // walk of it; returns how many entries went.
  template <typename Table>
  int32_t applyTo(Table& table) {
    std::vector<std::string> ids;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ids.swap(pending_);
    }
    int32_t erased = 0;
    for (const std::string& id : ids) erased += table.erase(id) != 0 ? 1 : 0;
    return erased;
  }

 private:
  std::atomic<std::thread::id> delivering_{};
  std::mutex mutex_;
  std::vector<std::string> pending_;
};

}  // namespace mervo
