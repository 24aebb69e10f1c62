// Arbitrary configuration replies through the log controller's setConfig:
// never a crash or a throw, and whatever the text, every writer ends up
// with a threshold and a period inside the clamps, and a non-positive event
// period or a negative log period leaves its switch off.

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void discard(int, const char*, int) {}

bool inClamps(uint32_t threshold, int64_t period) {
  using mervo::LogController;
  return threshold >= LogController::kMinThresholdBytes && threshold <= LogController::kMaxThresholdBytes &&
         period >= LogController::kMinPeriodMs && period <= LogController::kMaxPeriodMs;
}

// The key's number as the controller reads it, when it is one it accepts.
bool readsBelow(const nlohmann::json& config, const char* key, int64_t limit) {
  if (!config.is_object()) return false;
  const auto found = config.find(key);
  if (found == config.end() || !found->is_number()) return false;
  const double value = found->get<double>();
  return value > -2147483648.0 && value < 2147483648.0 && static_cast<int64_t>(value) < limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    mervo::logSetWriter(&discard);
    const std::string home = "/tmp/log-config-fuzz-" + std::to_string(::getpid());
    ::setenv("HOME", home.c_str(), 1);
    mervo::LogIdentity id;
    id.userId = "fuzz-user";
    id.roomId = "fuzz-room";
    mervo::LogController::getInstance().initRecord("fuzz-user", "fuzz-room", id);
    return true;
  }();
  (void)ready;
  mervo::LogController& controller = mervo::LogController::getInstance();
  const std::string text(reinterpret_cast<const char*>(data), size);
  controller.setConfig("fuzz-user", "fuzz-room", text);
  mervo::LogController::WriterSettings s;
  if (!controller.writerSettingsForTesting("fuzz-user", "fuzz-room", s)) __builtin_trap();
  if (!inClamps(s.normalThreshold, s.normalPeriod) || !inClamps(s.pointThreshold, s.pointPeriod) ||
      !inClamps(s.mediaThreshold, s.mediaPeriod) || s.localThreshold != s.normalThreshold) {
    __builtin_trap();
  }
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (readsBelow(parsed, "eventPeriod", 1) && controller.eventSwitch()) __builtin_trap();
  if (readsBelow(parsed, "logPeriod", 0) && controller.normalSwitch()) __builtin_trap();
  return 0;
}
