#pragma once

#include <cstdint>

namespace mervo {

// A snapshot of the devices of one kind: a count and, per index, a name, an
// id and a default flag. The caller ends it with release().
class NqDeviceCollection {
 public:
  virtual ~NqDeviceCollection() = default;

  virtual int32_t getCount() = 0;
  // UTF-8 texts owned by the collection, valid for a short while only: copy
  // them at once. An index out of range gives "".
  virtual const char* getDeviceName(uint32_t index) = 0;
  virtual const char* getDevicePID(uint32_t index) = 0;
  // True for the system's default device.
  virtual bool IsDefaultDevice(uint32_t index) = 0;
  // Destroys the collection.
  virtual void release() = 0;
};

}  // namespace mervo
