/*
 * Installs the trampoline as FFmpeg's log callback and sends the library's own lines through the
 * same log. One mutex orders installs and resets, while logging reads the stored pointer
 * atomically.
 */
#include "brisko/brisko.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "brisko/base/av_log.h"

namespace brisko {

namespace internal {
// Read by the trampoline on every logging thread.
std::atomic<LogCallback> g_log_callback{nullptr};
}  // namespace internal

namespace {
std::mutex g_set_mutex;
}  // namespace

void SetLogCallback(LogCallback cb) {
  {
    std::lock_guard<std::mutex> lock(g_set_mutex);
    if (internal::g_log_callback.load() == nullptr && cb != nullptr) {
      internal::g_log_callback.store(cb);
      // Set after the pointer is stored, so the trampoline finds a callback from its first line
      // on.
      av_log_set_callback(&LogTrampoline);
    }
  }
  // Outside the lock, because it may run the application's callback on this thread.
  Log(kAVLogInfo, "brisko-version:%s;compile-time:%s", kVersion, kCompileTime);
}

void Log(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  av_vlog(nullptr, level, fmt, ap);
  va_end(ap);
}

namespace testing {
void ResetLogCallback() {
  std::lock_guard<std::mutex> lock(g_set_mutex);
  av_log_set_callback(&av_log_default_callback);
  internal::g_log_callback.store(nullptr);
}
}  // namespace testing

}  // namespace brisko
