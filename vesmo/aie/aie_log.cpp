#include "vesmo/aie/aie_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

namespace aie {
namespace {

// The registry is changed by an AI stage initialising on one stream while
// other streams' engines log on their capture threads, so it is locked.
// Sinks are called under the lock, so a sink being removed is no longer in
// use once the removal returns; the lock is recursive so a sink may log or
// register from inside OnLog.
struct Registry {
  std::recursive_mutex mutex;
  std::map<int, LogCallback*> sinks{{0, nullptr}, {1, nullptr}, {2, nullptr}};
  LogCallback* default_sink = nullptr;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: logging may run during exit
  return *registry;
}

std::atomic<int> g_level{kDefaultLogLevel};

void LogBanner(int module) {
  AIE_LOG_MODULE(module, 2, "aiengine_version: tag(%s) branch(%s) hash(%s) compile_time(%s)", VersionTag(),
                 VersionBranch(), VersionHash(), VersionCompileTime());
}

}  // namespace

void SetLogCallback(int module, LogCallback* sink) {
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    registry.sinks[module] = sink;
  }
  LogBanner(module);
}

bool ClearLogCallback(int module, LogCallback* registrant) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  auto it = registry.sinks.find(module);
  if (it == registry.sinks.end() || it->second != registrant || registrant == nullptr) return false;
  it->second = nullptr;
  return true;
}

void SetDefaultLogCallback(LogCallback* sink) {
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    registry.default_sink = sink;
  }
  LogBanner(kLogModuleDefaultBanner);
}

void SetLogLevel(int level) { g_level.store(level); }

int GetLogLevel() { return g_level.load(); }

void Log(int module, int level, const char* format, ...) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(registry.mutex);
  LogCallback*& entry = registry.sinks[module];
  LogCallback* sink = entry ? entry : registry.default_sink;
  if (sink == nullptr) return;
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) return;
  sink->OnLog(buffer, level);
}

}  // namespace aie
