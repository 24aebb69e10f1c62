#pragma once

// Push-callback removals that a delivery must not see happen under it: one
// made from a callback (the callback lock is recursive, so the same thread
// would erase the entry being walked) and one that found the lock held by the
// delivering thread. The delivery applies them when it ends, under the
// callback lock, so a removal never waits for a delivery.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

  // Takes back every deferred removal of `id`; true when there was one.
  bool cancel(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = std::remove(pending_.begin(), pending_.end(), id);
    const bool found = kept != pending_.end();
    pending_.erase(kept, pending_.end());
    return found;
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

// An audio source's push-callback table over the base's recursive lock, map
// and count: registration, a removal that never waits for a delivery, and the
// delivery walk that skips what was removed under it and applies the
// deferred removals when it ends.
template <typename Callback>
class SourcePushCallbacks {
 public:
  using Table = std::map<std::string, Callback>;

  SourcePushCallbacks(std::recursive_mutex& mutex, Table& table, std::atomic<int32_t>& count)
      : mutex_(mutex), table_(table), count_(count) {}
  SourcePushCallbacks(const SourcePushCallbacks&) = delete;
  SourcePushCallbacks& operator=(const SourcePushCallbacks&) = delete;

  // Adds or replaces the callback under `id`; every call counts, also a
  // replacement.
  void set(Callback callback, const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A removal deferred before this registration must not take it away
    // later; inside a delivery the walk still needs its entries, so one of
    // this name is settled here instead, as if it had run.
    if (!removals_.calledFromDelivery()) {
      applyPendingLocked();
    } else if (removals_.cancel(id) && table_.count(id) != 0) {
      count_.fetch_sub(1);
    }
    count_.fetch_add(1);
    table_[id] = std::move(callback);
  }

  // True when this removal left no callback, so the source stops.
  bool remove(const std::string& id) {
    if (count_.load() == 0) return false;
    if (removals_.calledFromDelivery() || !mutex_.try_lock()) {
      removals_.defer(id);
      return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_, std::adopt_lock);
    applyPendingLocked();
    if (table_.erase(id) != 0) count_.fetch_sub(1);
    return count_.load() == 0;
  }

  // The caller holds the lock. Calls visit(callback) for every entry in
  // name order that was not removed during this walk.
  template <typename Visit>
  void walkLocked(Visit&& visit) {
    if (!table_.empty()) {
      DeferredCallbackRemovals::Delivery delivery(removals_);
      for (const auto& entry : table_) {
        const std::string id = entry.first;
        if (removals_.isDeferred(id)) continue;
        Callback callback = entry.second;
        visit(callback);
      }
    }
    applyPendingLocked();
  }

 private:
  // Under the lock, outside a walk.
  void applyPendingLocked() { count_.fetch_sub(removals_.applyTo(table_)); }

  std::recursive_mutex& mutex_;
  Table& table_;
  std::atomic<int32_t>& count_;
  DeferredCallbackRemovals removals_;
};

}  // namespace mervo
