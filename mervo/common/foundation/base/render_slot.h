#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mervo {

// One object that a real-time thread reads every cycle without a lock, an
// allocation or a free, and that control threads replace at any time. A
// reader announces itself on a counter before it loads the pointer; a
// replaced object is freed by the next writer that sees no reader inside,
// or by the slot's destructor. Readers must not outlive the slot.
template <typename T>
class RenderSlot {
 public:
  RenderSlot() = default;
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;
  ~RenderSlot() {
    delete current_.load(std::memory_order_acquire);
    for (T* old : retired_) delete old;
  }

  // Installs next (null empties the slot). Never waits for a reader, so it
  // may also be called from inside Read.
  void Set(std::unique_ptr<T> next) {
    T* old = current_.exchange(next.release(), std::memory_order_seq_cst);
    std::vector<T*> free_now;
    {
      std::lock_guard<std::mutex> lock(writer_mutex_);
      if (old != nullptr) retired_.push_back(old);
      // A reader that arrives from now on can only load the new pointer, so
      // with none inside, no one holds a retired object.
      if (readers_.load(std::memory_order_seq_cst) == 0) free_now.swap(retired_);
    }
    for (T* object : free_now) delete object;
  }

  // Calls f with the installed object, or with null when the slot is empty.
  template <typename F>
  void Read(F&& f) const {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    const T* object = current_.load(std::memory_order_seq_cst);
    std::forward<F>(f)(object);
    readers_.fetch_sub(1, std::memory_order_release);
  }

  // Objects replaced but not yet freed; for tests.
  size_t retired_count() const {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    return retired_.size();
  }

 private:
  std::atomic<T*> current_{nullptr};
  mutable std::atomic<int> readers_{0};
  mutable std::mutex writer_mutex_;
  std::vector<T*> retired_;
};

}  // namespace mervo
