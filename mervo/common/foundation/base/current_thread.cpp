/*
 * Fills per-thread copies of the pthread handle and its printed text once, so later lookups on
 * that thread only read thread-local variables.
 */
#include "mervo/common/foundation/base/current_thread.h"

#include <cstdio>

namespace mervo {
namespace CurrentThread {

thread_local ThreadHandle t_cachedTid = 0;
thread_local char t_tidString[kTidStringSize];
thread_local int t_tidStringLength = 0;

void cacheTid() {
  if (t_cachedTid != 0) return;
  t_cachedTid = pthread_self();
  t_tidStringLength = std::snprintf(t_tidString, sizeof(t_tidString), "%5lu ", t_cachedTid);
}

}  // namespace CurrentThread
}  // namespace mervo
