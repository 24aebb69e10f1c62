#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {

// Function objects keyed by id text, called in key order on the producer's
// thread. Delivery holds a plain mutex for the whole walk; a removal never
// waits for it: it is put on a pending list instead, applied when the walk
// ends (so the running walk may still call the entry once). Callbacks must not
// install on the table they are called from.
template <typename... Args>
class PushCallbackTable {
 public:
  using Callback = std::function<void(Args...)>;

  PushCallbackTable() = default;
  PushCallbackTable(const PushCallbackTable&) = delete;
  PushCallbackTable& operator=(const PushCallbackTable&) = delete;

  // Waits for a running walk; replaces an entry under the same id.
  void Install(const std::string& id, Callback callback) {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    applyPendingLocked();
    entries_[id] = std::move(callback);
  }

  // Returns at once: erases now when no walk runs, else defers to its end.
  void Remove(const std::string& id) {
    if (walker_.load(std::memory_order_acquire) == std::this_thread::get_id() || !delivery_mutex_.try_lock()) {
      defer(id);
      return;
    }
    std::lock_guard<std::mutex> lock(delivery_mutex_, std::adopt_lock);
    applyPendingLocked();
    entries_.erase(id);
  }

  // From another thread waits for a running walk, so the entry is not called
  // after it returns; inside a delivery it is deferred like Remove.
  void RemoveAndWait(const std::string& id) {
    if (walker_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
      defer(id);
      return;
    }
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    applyPendingLocked();
    entries_.erase(id);
  }

  // Calls every entry with the arguments, then applies deferred removals.
  void Deliver(Args... args) {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    // A removal deferred behind an install or a removal is applied before
    // this walk, not after it.
    applyPendingLocked();
    walker_.store(std::this_thread::get_id(), std::memory_order_release);
    for (const auto& entry : entries_) {
      const std::string id = entry.first;
      Callback callback = entry.second;
      callback(args...);
    }
    walker_.store(std::thread::id(), std::memory_order_release);
    applyPendingLocked();
  }

  // Entries currently installed (pending removals not yet applied included).
  size_t size() const {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    return entries_.size();
  }
  bool empty() const { return size() == 0; }
  bool contains(const std::string& id) const {
    std::lock_guard<std::mutex> lock(delivery_mutex_);
    return entries_.count(id) != 0;
  }

 private:
  void defer(const std::string& id) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.push_back(id);
  }

  void applyPendingLocked() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    for (const auto& id : pending_) entries_.erase(id);
    pending_.clear();
  }

  mutable std::mutex delivery_mutex_;
  std::map<std::string, Callback> entries_;
  std::atomic<std::thread::id> walker_{};
  std::mutex pending_mutex_;
  std::vector<std::string> pending_;
};

}  // namespace mervo
