#pragma once

#include <mutex>

namespace vesmo {

// Recursive lock: the thread that holds it may enter again (every engine lock
// is taken re-entrantly somewhere, e.g. a callback under the jitter buffer's
// lock calling back into it). Const so that const getters can lock.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() const { mutex_.lock(); }
  bool TryEnter() const { return mutex_.try_lock(); }
  void Leave() const { mutex_.unlock(); }

 private:
  mutable std::recursive_mutex mutex_;
};

// Holds a CriticalSection for its scope.
class CritScope {
 public:
  explicit CritScope(const CriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  const CriticalSection* const cs_;
};

}  // namespace vesmo
