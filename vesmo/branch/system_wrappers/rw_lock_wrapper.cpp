/*
 * Keeps the holders and the waiting writers as two counts and a flag under one mutex, which
 * callers do not hold while they own the lock. A release signals the condition variable of whoever
 * may go next.
 */
#include "vesmo/branch/system_wrappers/rw_lock_wrapper.h"

namespace vesmo {

void RWLockWrapper::AcquireLockExclusive() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writer_active_ || active_readers_ > 0) {
    ++waiting_writers_;
    if (wait_observer_) wait_observer_(true);
    writers_cond_.wait(lock, [this] { return !writer_active_ && active_readers_ == 0; });
    // The mutex stays held until writer_active_ is set, so no shared request can slip in between
    // the two.
    --waiting_writers_;
  }
  writer_active_ = true;
}

void RWLockWrapper::ReleaseLockExclusive() {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_active_ = false;
  if (waiting_writers_ > 0) {
    writers_cond_.notify_one();
  } else {
    readers_cond_.notify_all();
  }
}

void RWLockWrapper::AcquireLockShared() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writer_active_ || waiting_writers_ > 0) {
    if (wait_observer_) wait_observer_(false);
    readers_cond_.wait(lock, [this] { return !writer_active_ && waiting_writers_ == 0; });
  }
  ++active_readers_;
}

void RWLockWrapper::ReleaseLockShared() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--active_readers_ == 0 && waiting_writers_ > 0) writers_cond_.notify_one();
}

}  // namespace vesmo
