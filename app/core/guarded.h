#pragma once

#include <mutex>
#include <utility>

// One value read and written whole from any thread: a reader sees the old or
// the new value, never a torn one. For settings that change rarely.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn(value&) under the lock; for read-modify-write rules.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
