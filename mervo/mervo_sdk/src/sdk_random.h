#pragma once

#include <cstddef>
#include <cstdint>

namespace mervo {

// The SDK's one pseudo-random generator: seeded once per process from the
// system's entropy and guarded by a lock, so clients started in the same
// second do not draw the same sequence.
class SdkRandom {
 public:
  static uint32_t next();
  // Uniform in [0, count); 0 when count is 0.
  static size_t index(size_t count);
};

}  // namespace mervo
