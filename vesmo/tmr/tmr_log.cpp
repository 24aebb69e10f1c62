#include "vesmo/tmr/tmr_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tmr {
namespace {

// The sink is called under the lock, so replacing it waits for a running
// call; messages are rare (one per second at most), the lock costs nothing.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
LogSink* g_sink = nullptr;
std::atomic<bool> g_has_sink{false};
std::atomic<int> g_level{kDefaultLogLevel};

}  // namespace

void SetLogSink(LogSink* sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  g_sink = sink;
  g_has_sink.store(sink != nullptr);
}

void SetLogLevel(int level) { g_level.store(level); }

int GetLogLevel() { return g_level.load(); }

void LogPrintf(int level, const char* format, ...) {
  if (!g_has_sink.load() || level < g_level.load()) return;
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) return;
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (g_sink) g_sink->Log(buffer, level);
}

}  // namespace tmr
