#pragma once

// The device collections of the macOS layer. Each reads its devices once, at
// construction, and answers from that snapshot until release(); the texts it
// returns live as long as the collection. No lock: nothing changes after
// construction, so reads from several threads are safe.
//
// The audio collections hide the virtual loopback device of the system-audio
// capture. While the system plays into that device no listed speaker carries
// the default flag; the speaker collection then names the output that was the
// default when the loopback capture started.

#include "mervo/modules/device_manager/nq_device_collection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

// One audio device as a collection keeps it.
struct MacAudioDeviceEntry {
  std::string name;
  std::string uid;
  uint32_t deviceId = 0;
  bool isDefault = false;
};

class MacMicrophoneDevice final : public NqDeviceCollection {
 public:
  MacMicrophoneDevice();
  ~MacMicrophoneDevice() override;
  MacMicrophoneDevice(const MacMicrophoneDevice&) = delete;
  MacMicrophoneDevice& operator=(const MacMicrophoneDevice&) = delete;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;
  void release() override;

 private:
  std::vector<MacAudioDeviceEntry> devices_;
};

class MacSpeakerDevice final : public NqDeviceCollection {
 public:
  MacSpeakerDevice();
  ~MacSpeakerDevice() override;
  MacSpeakerDevice(const MacSpeakerDevice&) = delete;
  MacSpeakerDevice& operator=(const MacSpeakerDevice&) = delete;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;
  void release() override;

 private:
  std::vector<MacAudioDeviceEntry> devices_;
  std::string defaultOutputUid_;
  bool defaultIsVirtual_ = false;
};

class MacCameraDevice final : public NqDeviceCollection {
 public:
  MacCameraDevice();
  ~MacCameraDevice() override;
  MacCameraDevice(const MacCameraDevice&) = delete;
  MacCameraDevice& operator=(const MacCameraDevice&) = delete;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;
  void release() override;

 private:
  struct Camera {
    std::string name;
    std::string uniqueId;
  };
  std::vector<Camera> devices_;
  // Empty when there is no default camera.
  std::string defaultUniqueId_;
};

}  // namespace mervo
