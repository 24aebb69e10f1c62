#include "mervo/mervo_sdk/src/log_bridge.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include <atomic>

namespace mervo {
namespace {

// Read on every bridged line without a lock: a threshold, nothing else
// depends on it.
std::atomic<int32_t> gSdkLogLevel{kInitialSdkLogLevel};

void bridgeLine(int level, const char* data, int length, int32_t category) {
  const int32_t applicationLevel = applicationLogLevel(level);
  const int32_t sdkLevel = gSdkLogLevel.load(std::memory_order_relaxed);
  if (sdkLevel > kTopApplicationLogLevel || applicationLevel < sdkLevel) return;
  NqRTCLogCallBackProvider& provider = NqRTCLogCallBackProvider::getInstance();
  // After the provider's release (tear-down, process exit) nobody drains
  // its queue: a destructor's last line must not reach a callback or a
  // log controller that is gone.
  if (!provider.acceptsLines()) return;
  provider.onLog(LogLineRef{data, length}, applicationLevel, category);
}

}  // namespace

const char* logCategoryName(int32_t category) {
  switch (category) {
    case kLogCategoryPoint:
      return "POINT";
    case kLogCategoryMedia:
      return "MEDIA";
    case kLogCategorySdk:
      return "MERVO";
    case kLogCategoryEngine:
      return "VESMO";
    default:
      return "";
  }
}

int32_t applicationLogLevel(int32_t loggerLevel) {
  if (loggerLevel < 0) return kTopApplicationLogLevel;
  if (loggerLevel > kTopApplicationLogLevel) return 0;
  return kTopApplicationLogLevel - loggerLevel;
}

void installLogBridge() {
  xlogSetWriter(&bridgeSdkLogLine);
  xlogSetCallback(&bridgeEngineLogLine);
}

void bridgeSdkLogLine(int level, const char* data, int length) { bridgeLine(level, data, length, kLogCategorySdk); }

void bridgeEngineLogLine(int level, const char* data, int length) {
  bridgeLine(level, data, length, kLogCategoryEngine);
}

void applySdkLogLevel(int32_t level) {
  gSdkLogLevel.store(level, std::memory_order_relaxed);
  if (level <= kTopApplicationLogLevel) xlogSetLevel(kTopApplicationLogLevel - level);
}

int32_t getSdkLogLevel() { return gSdkLogLevel.load(std::memory_order_relaxed); }


}  // namespace mervo
