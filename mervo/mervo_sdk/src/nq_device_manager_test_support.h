/*
 * Lets a test drive a real NqRTCCoreCallback and read back what it delivered. The hub calls App,
 * which keeps volume levels in two lists and hands device events to a recorder; the readers drain
 * the facade first and then return copies. These parts are linked by raw address, so their
 * declaration order and fixed place in memory matter. Two free functions turn a device list into
 * plain strings and use the list up.
 */
#pragma once

#include "mervo/mervo_sdk/include/nq_device_collection.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_test_support.h"
#include "mervo/modules/device_manager/mac/device_detection_recorder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// A real hub as the device manager reaches it, over a stand-in facade:
// device events and test levels arrive through a registered application
// callback; every reading first waits for what the hub has queued.
class RecordingDeviceHub {
 public:
  RecordingDeviceHub() : hub_(NqRTCCoreCallback::create(&facade_, nullptr)), events(*this) {
    hub_->addCallBack(&app_);
  }
  // The hub was given the addresses of app_ and facade_, and events refers back to this object, so
  // a copy would still point into the original.
  RecordingDeviceHub(const RecordingDeviceHub&) = delete;
  RecordingDeviceHub& operator=(const RecordingDeviceHub&) = delete;

  NqRTCCoreCallback* get() { return hub_.get(); }

  std::vector<int> micLevels() {
    // Drain before locking: onTestMicVolume needs the same mutex, so waiting with it held could
    // block the very callback being waited for.
    facade_.drain();
    std::lock_guard<std::mutex> lock(app_.mutex);
    return app_.micLevels;
  }
  std::vector<int> speakerLevels() {
    facade_.drain();
    std::lock_guard<std::mutex> lock(app_.mutex);
    return app_.speakerLevels;
  }

  // The device events, as the recorder writes them.
  class Events {
   public:
    explicit Events(RecordingDeviceHub& owner) : owner_(owner) {}
    std::vector<std::string> texts() {
      owner_.facade_.drain();
      return owner_.app_.recorder.texts();
    }
    size_t count() {
      owner_.facade_.drain();
      return owner_.app_.recorder.count();
    }
    void clear() {
      owner_.facade_.drain();
      owner_.app_.recorder.clear();
    }

   private:
    RecordingDeviceHub& owner_;
  };

 private:
  struct App final : NqRTCCloudCallback {
    void onDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override {
      recorder.OnDeviceChange(deviceId, type, state);
    }
    void onDefaultDeviceChange(const char* previousDeviceId, const char* currentDeviceId, int32_t type) override {
      recorder.onDefaultDeviceChange(previousDeviceId, currentDeviceId, type);
    }
    void onTestMicVolume(uint32_t volume) override {
      std::lock_guard<std::mutex> lock(mutex);
      micLevels.push_back(static_cast<int>(volume));
    }
    void onTestSpeakerVolume(uint32_t volume) override {
      std::lock_guard<std::mutex> lock(mutex);
      speakerLevels.push_back(static_cast<int>(volume));
    }
    DetectionRecorder recorder;
    std::mutex mutex;
    std::vector<int> micLevels;
    std::vector<int> speakerLevels;
  };

  // Declared ahead of hub_ so that it is destroyed after it, as members go in reverse order and
  // the hub holds no share in app_ or facade_.
  App app_;
  StandInHubFacade facade_;
  std::shared_ptr<NqRTCCoreCallback> hub_;

 public:
  Events events;
};

// The names, or ids, of a device list; the list is released.
inline std::vector<std::string> namesOf(NqDeviceCollection* list) {
  std::vector<std::string> names;
  if (list == nullptr) return names;
  // Each name becomes a std::string before release(), so the result outlives the list. A count of
  // 2 reads indexes 0 and 1.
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
