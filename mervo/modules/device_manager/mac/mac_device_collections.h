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

// One camera as the camera collection keeps it.
struct MacCameraEntry {
  std::string name;
  std::string uniqueId;
};

// One audio device as a collection keeps it.
struct MacAudioDeviceEntry {
  std::string name;
  std::string uid;
  uint32_t deviceId = 0;
  bool isDefault = false;
};

// What the three collections share: the snapshot taken at construction, and
// release() ending the collection.
template <typename Entry>
class MacDeviceSnapshot : public NqDeviceCollection {
 public:
  MacDeviceSnapshot(const MacDeviceSnapshot&) = delete;
  MacDeviceSnapshot& operator=(const MacDeviceSnapshot&) = delete;

  void release() override { delete this; }

 protected:
  MacDeviceSnapshot() = default;

  std::vector<Entry> devices_;
};

class MacMicrophoneDevice final : public MacDeviceSnapshot<MacAudioDeviceEntry> {
 public:
  MacMicrophoneDevice();
  ~MacMicrophoneDevice() override;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;
};

class MacSpeakerDevice final : public MacDeviceSnapshot<MacAudioDeviceEntry> {
 public:
  MacSpeakerDevice();
  ~MacSpeakerDevice() override;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;

 private:
  std::string defaultOutputUid_;
  bool defaultIsVirtual_ = false;
};

class MacCameraDevice final : public MacDeviceSnapshot<MacCameraEntry> {
 public:
  MacCameraDevice();
  ~MacCameraDevice() override;

  int32_t getCount() override;
  const char* getDeviceName(uint32_t index) override;
  const char* getDevicePID(uint32_t index) override;
  bool IsDefaultDevice(uint32_t index) override;

 private:
  // Empty when there is no default camera.
  std::string defaultUniqueId_;
};

}  // namespace mervo
