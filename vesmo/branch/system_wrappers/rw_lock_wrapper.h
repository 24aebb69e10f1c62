#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vesmo {

// Reader-writer lock that prefers writers: a shared request waits while an
// exclusive request waits or holds the lock; an exclusive request waits until
// no holder of either kind remains. When an exclusive holder leaves, one
// waiting exclusive request goes next if there is one, otherwise every
// waiting shared request; the last shared holder to leave wakes one waiting
// exclusive request. Not recursive.
class RWLockWrapper {
 public:
  static std::unique_ptr<RWLockWrapper> CreateRWLock() { return std::make_unique<RWLockWrapper>(); }

  RWLockWrapper() = default;
  RWLockWrapper(const RWLockWrapper&) = delete;
  RWLockWrapper& operator=(const RWLockWrapper&) = delete;

  void AcquireLockExclusive();
  void ReleaseLockExclusive();
  void AcquireLockShared();
  void ReleaseLockShared();

  // Called, with the lock's own state locked, each time a request is about
  // to wait (true: exclusive). It must not use the lock. Set before use.
  void SetWaitObserverForTesting(std::function<void(bool exclusive)> observer) { wait_observer_ = std::move(observer); }

 private:
  std::mutex mutex_;
  std::condition_variable readers_cond_;
  std::condition_variable writers_cond_;
  int active_readers_ = 0;
  bool writer_active_ = false;
  int waiting_writers_ = 0;
  std::function<void(bool)> wait_observer_;
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
  ~ReadLockScoped() { lock_.ReleaseLockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
  ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

}  // namespace vesmo
