#pragma once

// The device record the device manager hands out: fixed buffers, so a
// longer name or id is cut, at a UTF-8 character boundary.

#include "mervo/mervo_sdk/include/nq_device_info.h"

#include <cstddef>
#include <cstdint>

namespace mervo {

class NqDeviceInfoImpl final : public NqDeviceInfo {
 public:
  static constexpr size_t kTextBytes = 256;

  NqDeviceInfoImpl() = default;
  NqDeviceInfoImpl(const NqDeviceInfoImpl&) = delete;
  NqDeviceInfoImpl& operator=(const NqDeviceInfoImpl&) = delete;

  const char* getDeviceName() override { return name_; }
  const char* getDevicePID() override { return id_; }
  int32_t IsDefaultDevice() override { return isDefault_; }
  void release() override { delete this; }

  // A null text leaves the buffer as it is.
  void setDeviceName(const char* name) { copyText(name, name_); }
  void setDevicePID(const char* id) { copyText(id, id_); }
  void setIsDefaultDevice(int32_t isDefault) { isDefault_ = isDefault; }

  // Copies at most kTextBytes - 1 bytes, never leaving half a character.
  static void copyText(const char* text, char (&buffer)[kTextBytes]);

 private:
  ~NqDeviceInfoImpl() override = default;

  char name_[kTextBytes] = {};
  char id_[kTextBytes] = {};
  int32_t isDefault_ = 0;
};

}  // namespace mervo
