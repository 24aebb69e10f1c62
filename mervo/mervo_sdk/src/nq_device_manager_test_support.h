#pragma once

#include "mervo/mervo_sdk/include/nq_device_collection.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// The hub as the device manager sees it: device events through the
// recorder, test levels kept beside them.
class RecordingDeviceHub final : public NqRTCCoreCallback {
 public:
  void OnDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override {
    events.OnDeviceChange(deviceId, type, state);
  }
  void onDefaultDeviceChange(const char* previousDeviceId, const char* newDeviceId, int32_t type) override {
    events.onDefaultDeviceChange(previousDeviceId, newDeviceId, type);
  }
  void onTestMicVolume(int volume) override {
    std::lock_guard<std::mutex> lock(mutex_);
    micLevels_.push_back(volume);
  }
  void onTestSpeakerVolume(int volume) override {
    std::lock_guard<std::mutex> lock(mutex_);
    speakerLevels_.push_back(volume);
  }
  std::vector<int> micLevels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return micLevels_;
  }
  std::vector<int> speakerLevels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return speakerLevels_;
  }

  DetectionRecorder events;

 private:
  mutable std::mutex mutex_;
  std::vector<int> micLevels_;
  std::vector<int> speakerLevels_;
};

// The names, or ids, of a device list; the list is released.
inline std::vector<std::string> namesOf(NqDeviceCollection* list) {
  std::vector<std::string> names;
  if (list == nullptr) return names;
  for (int32_t i = 0; i < list->getCount(); ++i) names.emplace_back(list->getDeviceName(uint32_t(i)));
  list->release();
  return names;
}
inline std::vector<std::string> idsOf(NqDeviceCollection* list) {
  std::vector<std::string> ids;
  if (list == nullptr) return ids;
  for (int32_t i = 0; i < list->getCount(); ++i) ids.emplace_back(list->getDevicePID(uint32_t(i)));
  list->release();
  return ids;
}

}  // namespace mervo::testing
