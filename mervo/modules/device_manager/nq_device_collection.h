#pragma once

// A list of devices as the SDK hands it to the application: a count and, per
// index, a name, an id and a default flag. The caller ends it with release().

#include <cstdint>

namespace mervo {

class NqDeviceCollection {
 public:
  virtual ~NqDeviceCollection() = default;

  virtual int32_t getCount() = 0;
  // UTF-8 texts owned by the collection; an index out of range gives "".
  virtual const char* getDeviceName(uint32_t index) = 0;
  virtual const char* getDevicePID(uint32_t index) = 0;
  virtual bool IsDefaultDevice(uint32_t index) = 0;
  // Destroys the collection.
  virtual void release() = 0;
};

}  // namespace mervo
