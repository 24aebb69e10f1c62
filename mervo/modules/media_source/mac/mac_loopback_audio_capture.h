#pragma once

// The process-wide system-audio loopback capture. So far only the device
// names it keeps: the virtual loopback output device and the real output
// device through which captured system audio is played.

#include <mutex>
#include <string>

namespace mervo {

class MacLoopbackAudioCapture {
 public:
  static constexpr const char* kDefaultVirtualDeviceUid = "BlackHole2ch_UID_PELLISTER";

  static MacLoopbackAudioCapture* GetInstance();

  // A copy of the virtual loopback device's uid.
  std::string getVirtualDeviceUid();
  void setVirtualDeviceUid(const std::string& uid);

  // The real output device the loopback plays through; empty until set.
  std::string playoutDeviceUid();
  void setPlayoutDeviceUid(const std::string& uid);

 private:
  MacLoopbackAudioCapture() = default;

  std::mutex mutex_;
  std::string virtualDeviceUid_ = kDefaultVirtualDeviceUid;
  // Also read under the lock: the speaker asks from another thread than the
  // device layer that sets it.
  std::string playoutDeviceUid_;
};

}  // namespace mervo
