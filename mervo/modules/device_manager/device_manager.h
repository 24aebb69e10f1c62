#pragma once

// The platform's device manager: makes a device collection per device type.
// Held through a shared pointer made from the concrete class, so the base
// needs no virtual destructor.

#include "mervo/modules/device_manager/nq_device_collection.h"

namespace mervo {

class DeviceManager {
 public:
  // 0 microphone, 1 speaker, 2 camera; null for any other type. The caller
  // owns the collection.
  virtual NqDeviceCollection* getDevicesList(int deviceType) = 0;

 protected:
  DeviceManager() = default;
  ~DeviceManager() = default;
};

}  // namespace mervo
