#pragma once

#include <cstdint>

namespace mervo {

// One device as the device manager reports it. The texts point into the
// record and stay valid until release(), which destroys it.
class NqDeviceInfo {
 public:
  virtual ~NqDeviceInfo() = default;
  virtual const char* getDeviceName() = 0;
  virtual const char* getDevicePID() = 0;
  // 1 the system's default device, 0 not.
  virtual int32_t IsDefaultDevice() = 0;
  virtual void release() = 0;
};

}  // namespace mervo
