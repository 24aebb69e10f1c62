#pragma once

#include <pthread.h>

#include <type_traits>

namespace mervo {
namespace CurrentThread {

using ThreadHandle = unsigned long;
static_assert(std::is_same_v<ThreadHandle, pthread_t>, "thread handles are printed with %lu");

inline constexpr int kTidStringSize = 32;

extern thread_local ThreadHandle t_cachedTid;
extern thread_local char t_tidString[kTidStringSize];
extern thread_local int t_tidStringLength;

// Caches the handle and its "%5lu " text on first use.
void cacheTid();

inline ThreadHandle tid() {
  if (__builtin_expect(t_cachedTid == 0, 0)) cacheTid();
  return t_cachedTid;
}
// Not terminated for the caller's purposes: print with "%.*s" and the length.
inline const char* tidString() {
  tid();
  return t_tidString;
}
inline int tidStringLength() {
  tid();
  return t_tidStringLength;
}

}  // namespace CurrentThread
}  // namespace mervo
