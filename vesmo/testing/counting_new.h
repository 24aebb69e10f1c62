// A counting replacement of the global operator new, for tests proving that a
// warm path allocates nothing. It defines the replaceable allocation
// functions, so include it from exactly one source file of a test binary.
// Counting is off unless an AllocationCount lives on the calling thread;
// VESMO_ALLOC_TRACE=n prints the stacks of the first n counted allocations.
#ifndef VESMO_TESTING_COUNTING_NEW_H_
#define VESMO_TESTING_COUNTING_NEW_H_

#include "vesmo/testing/allocation_count.h"

#include <cstdlib>
#include <new>

void* operator new(std::size_t size) { return vesmo::test::counting_new_internal::Allocate(size); }
void* operator new[](std::size_t size) { return vesmo::test::counting_new_internal::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return vesmo::test::counting_new_internal::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return vesmo::test::counting_new_internal::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return vesmo::test::counting_new_internal::AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return vesmo::test::counting_new_internal::AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif  // VESMO_TESTING_COUNTING_NEW_H_
