#pragma once

// The SDK's local devices: lists, the device in use, volume and mute, and the
// camera, microphone and speaker tests. Called on the application's own
// threads. Device types are kMervoDeviceTypeMicrophone, ...Speaker and
// ...Camera; every operation does nothing for another value and returns its
// neutral result.

#include <cstdint>

#include "mervo/mervo_sdk/include/nq_device_collection.h"
#include "mervo/mervo_sdk/include/nq_device_info.h"
#include "mervo/mervo_sdk/include/nq_rtc_types.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"

namespace mervo {

// Owned by the SDK for the life of the RTC instance.
class NqDeviceManager {
 public:
  virtual ~NqDeviceManager() = default;

  // A new list the caller frees with its release(), or null.
  virtual NqDeviceCollection* getDevicesList(int32_t type) = 0;
  virtual int32_t setCurrentDevice(int32_t type, const char* deviceId) = 0;
  // A new record the caller frees with its release(), or null.
  virtual NqDeviceInfo* getCurrentDevice(int32_t type) = 0;
  // Volumes in percent, 0 to 100.
  virtual int32_t setCurrentDeviceVolume(int32_t type, int32_t volume) = 0;
  virtual int32_t getCurrentDeviceVolume(int32_t type) = 0;
  virtual int32_t setCurrentDeviceMute(int32_t type, bool mute) = 0;
  virtual bool getCurrentDeviceMute(int32_t type) = 0;
  // Into a native view; 0 on success, -1 otherwise.
  virtual int32_t startCameraDeviceTest(void* view) = 0;
  // Into the application's render callback, in the format asked for.
  virtual int32_t startCameraDeviceTest(const MERVOVideoRenderFormat* format, NqRTCVideoRenderCallback* callback) = 0;
  virtual int32_t stopCameraDeviceTest() = 0;
  // The value goes to the tester, which reports a level every 100 ms whatever it is.
  virtual int32_t startMicDeviceTest(int32_t value) = 0;
  virtual int32_t stopMicDeviceTest() = 0;
  virtual int32_t startSpeakerDeviceTest(const char* filePath) = 0;
  virtual int32_t stopSpeakerDeviceTest() = 0;
  // Always 1.
  virtual int32_t reservedOperation() = 0;
};

}  // namespace mervo
