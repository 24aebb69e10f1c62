// The per-thread allocation counter that counting_new.h feeds. Include this
// from any number of a test binary's files; counting_new.h, which replaces
// operator new, from exactly one.
#ifndef VESMO_TESTING_ALLOCATION_COUNT_H_
#define VESMO_TESTING_ALLOCATION_COUNT_H_

#include <execinfo.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vesmo::test {
namespace counting_new_internal {

inline thread_local bool counting = false;
inline thread_local int64_t allocations = 0;
inline int traces_left = -1;

inline void Trace() {
  if (traces_left < 0) {
    const char* n = std::getenv("VESMO_ALLOC_TRACE");
    traces_left = n ? std::atoi(n) : 0;
  }
  if (traces_left == 0) return;
  --traces_left;
  counting = false;
  void* frames[32];
  const int depth = ::backtrace(frames, 32);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  if (::write(STDERR_FILENO, "----\n", 5) < 0) {
  }
  counting = true;
}

inline void* Allocate(std::size_t size) {
  if (counting) {
    ++allocations;
    Trace();
  }
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (counting) ++allocations;
  const std::size_t a = static_cast<std::size_t>(alignment);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace counting_new_internal

// Counts the allocations of the calling thread while it lives.
class AllocationCount {
 public:
  AllocationCount() {
    counting_new_internal::allocations = 0;
    counting_new_internal::counting = true;
  }
  ~AllocationCount() { counting_new_internal::counting = false; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  int64_t value() const { return counting_new_internal::allocations; }
};

}  // namespace vesmo::test

#endif  // VESMO_TESTING_ALLOCATION_COUNT_H_
