#pragma once

// Turns the audio device observer's reports into the SDK's device events:
// microphones and speakers added, removed or made active, and system default
// changes; and reads and sets the mute state of the device in use.

#include "mervo/modules/device_manager/device_detection_callback.h"
#include "mervo/modules/device_manager/mac/device_detection_link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

class NqMacAudioDeveiceObser;

class AudioDetection {
 public:
  // Starts the observer's listeners and monitor thread.
  AudioDetection();
  // Detaches the blocks and waits for a report under way, then releases the
  // observer: once this returns no report reaches the callback.
  ~AudioDetection();
  AudioDetection(const AudioDetection&) = delete;
  AudioDetection& operator=(const AudioDetection&) = delete;

  // Not owned; it must outlive this object. Calling again replaces the
  // callback and the blocks.
  void SetDeviceCallback(DeviceDetectionCallback* callback);

  // type 0 microphone, 1 speaker: the mute state of the device that unit
  // uses; false without one and for any other type.
  bool getCurrentDeviceMute(int32_t type);
  // The device call's result (0 or -1), -1 without a device in use, 0 for
  // any other type.
  int32_t setCurrentDeviceMute(int32_t type, bool mute);

  // The id of the last audio device reported.
  std::string lastDeviceId() const;

 private:
  friend struct AudioDetectionTestPeer;

  void onAudioReport(int32_t state, uint64_t type, const std::string& deviceId);
  void onDefaultReport(uint64_t type, const std::string& previousId, const std::string& newId);
  static void onVolumeRefresh();

  std::unique_ptr<NqMacAudioDeveiceObser> observer_;
  std::mutex mutex_;
  // Read by the reports without mutex_.
  std::atomic<DeviceDetectionCallback*> callback_{nullptr};
  std::string lastDeviceId_;

  mutable std::mutex lastDeviceIdMutex_;
  std::shared_ptr<DeviceDetectionLink<AudioDetection>> link_;
};

}  // namespace mervo
